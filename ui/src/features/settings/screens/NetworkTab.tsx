// The network tab. While the configuration is managed the whole tab is
// dimmed and inert: the fieldset disables every control inside it. Apart
// from that, each key a provisioning document pins is shown locked.
import { useState } from 'react';
import { FileKey, Globe, KeyRound, Network, Server, User } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { cn } from '../../../lib/utils';
import { useSetting } from '../hooks/useSetting';
import { useProvisioningStore } from '../../provisioning/store/provisioningStore';
import { ManagedBadge, SectionHeading, ShortInputRow, SwitchRow, TextField } from '../components/controls';

export function NetworkTab() {
  const { t } = useTranslation();
  const managed = useProvisioningStore((s) => s.managed);
  const [stunEnabled, setStunEnabled, stunEnabledManaged] = useSetting('net.stunEnabled');
  const [stun, setStun, stunManaged] = useSetting('net.stun');
  const [ice, setIce, iceManaged] = useSetting('net.ice');
  const [pbxOnly, setPbxOnly, pbxOnlyManaged] = useSetting('net.pbxCallsOnly');
  const [turn, setTurn, turnManaged] = useSetting('net.turn');
  const [turnUser, setTurnUser, turnUserManaged] = useSetting('net.turnUser');
  // Nothing in the program uses a TURN password yet, so it is never stored anywhere.
  const [turnPass, setTurnPass] = useState('');
  const [rtpMin, setRtpMin, rtpMinManaged] = useSetting('net.rtpMin');
  const [rtpMax, setRtpMax, rtpMaxManaged] = useSetting('net.rtpMax');
  const [keepalive, setKeepalive, keepaliveManaged] = useSetting('net.keepalive');
  const [tlsCert, setTlsCert, tlsCertManaged] = useSetting('net.tlsCert');
  const badge = (pinned: boolean) => (pinned ? <ManagedBadge /> : undefined);

  return (
    <fieldset disabled={managed} aria-disabled={managed} data-managed={managed || undefined}
      className={cn('min-w-0', managed && 'pointer-events-none opacity-50')}>
      <SectionHeading icon={Network} title={t('settings.network.title')} />
      <SwitchRow label={t('settings.network.stunEnabled', 'STUN habilitado')} description={t('settings.network.stunDescription')}
        checked={stunEnabled} onChange={setStunEnabled} locked={managed || stunEnabledManaged} />
      {stunEnabled && <TextField icon={Globe} placeholder={t('settings.network.stunServer')} value={stun} locked={stunManaged} onChange={setStun} />}
      <SwitchRow label={t('settings.network.iceEnabled')} description={t('settings.network.iceDescription')}
        checked={ice} onChange={setIce} locked={managed || iceManaged} />
      <SwitchRow label={t('settings.network.pbxCallsOnly')} description={t('settings.network.pbxCallsOnlyDescription')}
        checked={pbxOnly} onChange={setPbxOnly} locked={managed || pbxOnlyManaged} />
      <TextField icon={Server} placeholder={t('settings.network.turnServer', 'Servidor TURN (opcional)')} value={turn} locked={turnManaged} onChange={setTurn} />
      {turn !== '' && (
        <>
          <TextField icon={User} placeholder={t('settings.network.turnUser')} value={turnUser} locked={turnUserManaged} onChange={setTurnUser} />
          <TextField icon={KeyRound} type="password" placeholder={t('settings.network.turnPass')} value={turnPass} onChange={setTurnPass} />
        </>
      )}
      <p className="my-3 rounded-md bg-muted px-3 py-2 text-xs text-muted-foreground">{t('settings.network.srtpMoved')}</p>
      <SectionHeading title={t('settings.network.ports')} />
      <ShortInputRow label={t('settings.network.rtpMin')} value={rtpMin} disabled={rtpMinManaged} badge={badge(rtpMinManaged)} onChange={setRtpMin} commitOnBlur />
      <ShortInputRow label={t('settings.network.rtpMax')} value={rtpMax} disabled={rtpMaxManaged} badge={badge(rtpMaxManaged)} onChange={setRtpMax} commitOnBlur />
      <ShortInputRow label={t('settings.network.keepalive')} value={keepalive} disabled={keepaliveManaged} badge={badge(keepaliveManaged)} onChange={setKeepalive} />
      <TextField icon={FileKey} placeholder={t('settings.network.tlsCert')} value={tlsCert} locked={tlsCertManaged} onChange={setTlsCert} />
      <p className="mt-3 text-xs text-muted-foreground">{t('settings.network.restartHint')}</p>
    </fieldset>
  );
}
