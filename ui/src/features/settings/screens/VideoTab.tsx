// The video tab only keeps preferences: video calls are not available in this build.
import { Camera, ListOrdered } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { DEFAULT_VIDEO_CODECS, readCodecList } from '../../../lib/codecList';
import { useSetting } from '../hooks/useSetting';
import { ManagedBadge, ChoiceRow, OrderedList, SectionHeading, ShortInputRow } from '../components/controls';

export function VideoTab() {
  const { t } = useTranslation();
  const [resolution, setResolution, resolutionManaged] = useSetting('video.resolution');
  const [fps, setFps, fpsManaged] = useSetting('video.fps');
  const [codecs, setCodecs, codecsManaged] = useSetting('video.codecs2');
  const [bandwidth, setBandwidth, bandwidthManaged] = useSetting('video.bandwidth');
  return (
    <div>
      <SectionHeading icon={Camera} title={t('settings.video.camera')} />
      <ChoiceRow label={t('settings.video.resolution')} value={resolution} disabled={resolutionManaged} badge={resolutionManaged ? <ManagedBadge /> : undefined} onChange={setResolution} options={[
        { value: '640x480', label: '640×480 (VGA)' },
        { value: '1280x720', label: '1280×720 (HD)' },
        { value: '1920x1080', label: '1920×1080 (FHD)' },
      ]} />
      <ChoiceRow label={t('settings.video.fps')} value={fps} disabled={fpsManaged} badge={fpsManaged ? <ManagedBadge /> : undefined} onChange={setFps}
        options={['15', '24', '30'].map((v) => ({ value: v, label: v }))} />
      <SectionHeading icon={ListOrdered} title={t('settings.video.codecs')} />
      <OrderedList rows={readCodecList(codecs, DEFAULT_VIDEO_CODECS)} locked={codecsManaged} onChange={setCodecs} />
      <ShortInputRow label={t('settings.video.bandwidthLimit')} value={bandwidth} disabled={bandwidthManaged} badge={bandwidthManaged ? <ManagedBadge /> : undefined} onChange={setBandwidth} />
    </div>
  );
}
