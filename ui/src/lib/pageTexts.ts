// The page's own refusals, which reach the user by the same road as the
// core's (thrown as their text and shown through "errors.core"), kept apart
// from the core's table: the core never answers with them.
type PageText = readonly [pattern: string, name: string];

export const PAGE_TEXTS: ReadonlyArray<PageText> = [
  ['dial destination is empty', 'dialEmpty'],
  ['transfer destination is empty', 'transferEmpty'],
  ['consultation destination is empty', 'consultationEmpty'],
  ['no active call to transfer from', 'noCallToTransfer'],
  ['cannot start consultation while another call is waiting', 'consultationWhileWaiting'],
  ['no attended transfer in progress', 'noTransferUnderway'],
  ['configuration file is not JSON', 'configNotJson'],
];
