// A camera for the browser tests: chromium reads frames from a Y4M file, which shows a QR code
// made by Debian's qrencode. The file is read when a page opens the camera, so a test may
// rewrite it between scans.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { routeCompany, startHarness, type Harness } from './harness';

// Every file has the same frame size: chromium learns the camera's format from the first one.
const SIZE = 480;

function qrModules(text: string): boolean[][] {
  const ascii = execFileSync('qrencode', ['-t', 'ASCII', '-m', '4', text], { encoding: 'utf8' });
  return ascii
    .split('\n')
    .filter((line) => line.length > 0)
    .map((line) => Array.from({ length: line.length / 2 }, (_, i) => line[i * 2] === '#'));
}

/** Writes one 4:2:0 frame of the QR code of `text` (dark modules on white) to `path`. */
export function writeQrCapture(path: string, text: string): void {
  const modules = qrModules(text);
  const scale = Math.floor(SIZE / modules.length);
  if (scale < 2) throw new Error(`QR code of ${modules.length} modules does not fit ${SIZE} pixels`);
  const side = modules.length * scale;
  const size = SIZE;
  const offset = Math.floor((size - side) / 2);
  const luma = Buffer.alloc(size * size, 255);
  for (let y = 0; y < side; y++) {
    const row = modules[Math.floor(y / scale)] as boolean[];
    for (let x = 0; x < side; x++) if (row[Math.floor(x / scale)]) luma[(y + offset) * size + x + offset] = 0;
  }
  const chroma = Buffer.alloc((size / 2) * (size / 2) * 2, 128);
  const header = Buffer.from(`YUV4MPEG2 W${size} H${size} F10:1 Ip A1:1 C420jpeg\nFRAME\n`, 'latin1');
  writeFileSync(path, Buffer.concat([header, luma, chroma]));
}

export const FAKE_CAMERA_FLAGS = (path: string) => ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${path}`];

/**
 * One harness for the test file whose chromium films `capture`, a frame file in a folder of its
 * own (named from `prefix`) that starts as the QR code of "nothing yet"; the company's origin is
 * routed to the service. It starts in beforeAll, and afterAll closes it and removes the folder.
 */
export function useCameraHarness(prefix: string): { h: Harness; capture: string } {
  let started: Harness | undefined;
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const capture = join(dir, 'camera.y4m');
  beforeAll(async () => {
    writeQrCapture(capture, 'nothing yet');
    started = await startHarness({ args: FAKE_CAMERA_FLAGS(capture) });
    await routeCompany(started);
  });
  afterAll(async () => {
    await started?.close();
    rmSync(dir, { recursive: true, force: true });
  });
  const current = (): Harness => {
    if (!started) throw new Error('the harness is started in beforeAll');
    return started;
  };
  return { h: new Proxy({} as Harness, { get: (_target, key) => Reflect.get(current(), key) }), capture };
}
