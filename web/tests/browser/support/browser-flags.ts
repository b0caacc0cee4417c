// How the tests start Debian's chromium: never a downloaded browser, no network beyond loopback.
export const CHROMIUM = process.env.VYN_CHROMIUM ?? '/usr/bin/chromium';
export const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
