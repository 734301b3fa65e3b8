import { Disc, Folder } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useSetting } from '../../hooks/useSetting';
import { ChoiceRow, SectionHeading, ShortInputRow, SwitchRow, TextField } from './controls';

export function RecordingTab() {
  const { t } = useTranslation();
  const [auto, setAuto] = useSetting('rec.auto');
  const [manual, setManual] = useSetting('rec.manual');
  const [stereo, setStereo] = useSetting('rec.stereo');
  const [format, setFormat] = useSetting('rec.format');
  const [path, setPath] = useSetting('rec.path');
  const [limit, setLimit] = useSetting('rec.limitGb');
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
