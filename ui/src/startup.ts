// The main window's start: each feature starts its own part (calls,
// accounts, agent, provisioning, updates, security, audio, the window and
// the softkeys); this file only says what starts when. Every part catches
// its own failures and logs them, so a failed part never stops a later one.
import { quitProgram } from './actions/quit';
import { startSoftkeys } from './actions/softkeys';
import { startDndSchedule } from './features/calls/flows/dndSchedule';
import { followDeepLinks, startCalls, startPerfSamples } from './features/calls/start/start';
import { Lifetime } from './lib/lifetime';
import { startNetworkWatch } from './features/accounts/start/accountsStart';
import { agentAutoLogin, followAgentEvents } from './features/agent/start/agentStart';
import { followAudioDevices } from './features/calls/start/audioStart';
import { autoAnswer } from './features/calls/api/autoAnswer';
import { layoutChoice } from './features/settings/api/layout';
import { miscService } from './features/settings/api/miscService';
import { provisioning } from './features/provisioning/api/provisioning';
import { followProvisioningEvents, startProvisioningSync } from './features/provisioning/start/provisioningStart';
import { appLock } from './features/security/api/security';
import { startIdleLock } from './features/security/start/securityStart';
import { themeChoice } from './features/settings/api/theme';
import { startUpdateChecks } from './features/updates/api/updates';
import { afterFirstPaint, applyAppearance, countOpening, shareLanguage, startGeometrySave } from './features/settings/start/windowStart';

/** Starts the main window's work; answers the function that stops all of it. */
export function startMainWindow(): () => void {
  const life = new Lifetime();
  void layoutChoice.load();
  void (async () => {
    await provisioning.load();
    await autoAnswer.load();
    await appLock.load();
    await themeChoice.load();
  })();
  startIdleLock(life);
  countOpening(life);
  // The core's events can come at any time from now (a bootstrap's result,
  // a session the agent page opens at once): these listeners do not wait.
  followAgentEvents(life);
  followDeepLinks(life);
  // A close of the main window that is to end the program, handed over by
  // the core: from the first moment, since the user can close at any time.
  life.add(miscService.onCloseRequested(() => void quitProgram()));
  followProvisioningEvents(life);
  // The rest brings the engine up and asks the core for much of its state;
  // it starts, in its order, once the first frame is drawn, so that the
  // frame waits for none of it.
  afterFirstPaint(life, () => {
    startProvisioningSync(life);
    startDndSchedule(life);
    startNetworkWatch(life);
    startGeometrySave(life);
    startPerfSamples(life);
    void startCalls(life);
    void agentAutoLogin(life);
    followAudioDevices(life);
    startSoftkeys(life);
    void applyAppearance();
    shareLanguage(life);
    startUpdateChecks(life);
  });
  return () => life.stop();
}
