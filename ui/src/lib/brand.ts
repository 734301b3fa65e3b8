export interface BrandInfo {
  id: string;
  name: string;
  legalCompany: string;
  copyright: string;
  stunDefault: string;
  localStoragePrefix: string;
  exportPrefix: string;
  recordingsDirName: string;
  logoPath: string;
  /** The logo drawn for dark backgrounds. */
  lightLogoPath: string;
}

export const brandInfo: BrandInfo = {
  id: 'orlentic',
  name: 'Orlentic',
  legalCompany: 'Zentavir',
  copyright: '© Zentavir. Todos os direitos reservados.',
  stunDefault: 'stun.orlentic.com:3478',
  localStoragePrefix: 'orlentic',
  exportPrefix: 'orlentic',
  recordingsDirName: 'Orlentic',
  logoPath: 'brand://localhost/logo',
  lightLogoPath: 'brand://localhost/logo-light',
};
