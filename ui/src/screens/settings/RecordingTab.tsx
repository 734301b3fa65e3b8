import { Disc, Folder } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useSetting } from '../../hooks/useSetting';
import { brandInfo } from '../../lib/brand';
import { ChoiceRow, SectionHeading, ShortInputRow, SwitchRow, TextField } from './controls';

export function RecordingTab() {
  const { t } = useTranslation();
  const [auto, setAuto] = useSetting<boolean>('rec.auto', false);
  const [manual, setManual] = useSetting<boolean>('rec.manual', true);
  const [stereo, setStereo] = useSetting<boolean>('rec.stereo', true);
  const [format, setFormat] = useSetting<string>('rec.format', 'wav');
  const [path, setPath] = useSetting<string>('rec.path', `~/Documents/${brandInfo.recordingsDirName}/Recordings`);
  const [limit, setLimit] = useSetting<string>('rec.limitGb', '5');
  return (
    <div>
      <SectionHeading icon={Disc} title={t('settings.recording.title')} />
      <SwitchRow label={t('settings.recording.autoRecord')} description={t('settings.recording.autoRecordDescription')} checked={auto} onChange={setAuto} />
      <SwitchRow label={t('settings.recording.manualRecord')} description={t('settings.recording.manualRecordDescription')} checked={manual} onChange={setManual} />
      <SwitchRow label={t('settings.recording.stereo')} description={t('settings.recording.stereoDescription')} checked={stereo} onChange={setStereo} />
      <ChoiceRow label={t('settings.recording.format')} value={format} onChange={setFormat}
        options={[{ value: 'wav', label: 'WAV' }, { value: 'mp3', label: 'MP3' }]} />
      <TextField icon={Folder} placeholder={t('settings.recording.savePath')} value={path} onChange={setPath} />
      <ShortInputRow label={t('settings.recording.storageLimit')} value={limit} onChange={setLimit} unit="GB" />
    </div>
  );
}
