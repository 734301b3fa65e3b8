import { Disc, Folder } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useSetting } from '../hooks/useSetting';
import { ManagedBadge, ChoiceRow, SectionHeading, ShortInputRow, SwitchRow, TextField } from '../components/controls';

export function RecordingTab() {
  const { t } = useTranslation();
  const [auto, setAuto, autoManaged] = useSetting('rec.auto');
  const [manual, setManual, manualManaged] = useSetting('rec.manual');
  const [stereo, setStereo, stereoManaged] = useSetting('rec.stereo');
  const [format, setFormat, formatManaged] = useSetting('rec.format');
  const [path, setPath, pathManaged] = useSetting('rec.path');
  const [limit, setLimit, limitManaged] = useSetting('rec.limitGb');
  return (
    <div>
      <SectionHeading icon={Disc} title={t('settings.recording.title')} />
      <SwitchRow label={t('settings.recording.autoRecord')} description={t('settings.recording.autoRecordDescription')} checked={auto} locked={autoManaged} onChange={setAuto} />
      <SwitchRow label={t('settings.recording.manualRecord')} description={t('settings.recording.manualRecordDescription')} checked={manual} locked={manualManaged} onChange={setManual} />
      <SwitchRow label={t('settings.recording.stereo')} description={t('settings.recording.stereoDescription')} checked={stereo} locked={stereoManaged} onChange={setStereo} />
      <ChoiceRow label={t('settings.recording.format')} value={format} disabled={formatManaged} badge={formatManaged ? <ManagedBadge /> : undefined} onChange={setFormat}
        options={[{ value: 'wav', label: 'WAV' }, { value: 'mp3', label: 'MP3' }]} />
      <TextField icon={Folder} placeholder={t('settings.recording.savePath')} value={path} locked={pathManaged} onChange={setPath} />
      <ShortInputRow label={t('settings.recording.storageLimit')} value={limit} disabled={limitManaged} badge={limitManaged ? <ManagedBadge /> : undefined} onChange={setLimit} unit="GB" />
    </div>
  );
}
