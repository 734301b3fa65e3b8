// The product's identity as the interface fills it into texts, titles, file
// names and storage keys.
export interface BrandInfo {
  /** Base of example file names ("<id>-config.json"). */
  id: string;
  /** The product name: {brand.name}, layouts, titles, the logo's alt text. */
  name: string;
  /** The maker: {brand.company}. */
  legalCompany: string;
  /** The notice of rights of the about block. */
  copyright: string;
  /** The default STUN server, host[:port]. */
  stunDefault: string;
  /** Prefix of the legacy web-storage keys ("<prefix>.<settings key>"). */
  localStoragePrefix: string;
  /** Prefix of the configuration export's file name. */
  exportPrefix: string;
  /** Folder name of the default recordings path. */
  recordingsDirName: string;
  /** Address of the logo on the program's brand scheme. */
  logoPath: string;
}

export const brandInfo: BrandInfo = Object.freeze({
  id: 'orlentic',
  name: 'Orlentic',
  legalCompany: 'Zentavir',
  copyright: '© Zentavir. Todos os direitos reservados.',
  stunDefault: 'stun.zentavir.com:3478',
  localStoragePrefix: 'orlentic',
  exportPrefix: 'orlentic',
  recordingsDirName: 'Orlentic',
  logoPath: 'brand://localhost/logo',
});
