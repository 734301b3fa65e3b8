// What the other features use of the settings feature: they import it from here, or read its store, and reach nothing else inside it.
export { resendEngineSettings } from './api/engineSettings';
export { miscService } from './api/miscService';
export { fetchSetting, writeSetting } from './api/settings';
export { type AnalyticsEvents, telemetryService } from './api/telemetryService';
export { ChoiceRow, SectionHeading, SwitchRow } from './components/controls';
