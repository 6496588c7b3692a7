// Takes the README's picture of the web panel (docs/panel.png): kiosk-sim
// with the automatic start-up on a Monday morning, the page in Chromium at
// 1280x800, a registration in progress (the plate half typed). Re-runnable:
// the same steps give the same picture, apart from the clocks.
//
// Run from the repository's root, after a build and one run of the browser
// test (which installs playwright-core into the build folder):
//
//   ctest --test-dir build-asan -R browser_panel
//   node tests/browser/panel_picture.mjs build-asan docs/panel.png
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [build, outFile] = process.argv.slice(2);
if (!build || !outFile) {
  console.error('usage: node tests/browser/panel_picture.mjs BUILD_DIR OUT.png');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const golden = path.join(here, '..', 'golden');
const require = createRequire(path.resolve(build, 'tests/browser/work/package.json'));
const { chromium } = require('playwright-core');
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';

const kiosk = spawn(path.resolve(build, 'sim/kiosk-sim'), ['--port', '0', '--clock', '2013-12-16 10:20:00'],
                    { stdio: ['pipe', 'ignore', 'pipe'] });
let stderr = '';
const url = await new Promise((resolve, reject) => {
  kiosk.stderr.on('data', (d) => {
    stderr += d;
    const m = /web kiosk panel at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(stderr);
    if (m) resolve(m[1]);
  });
  kiosk.on('exit', (code) => reject(new Error(`kiosk-sim ended (${code}): ${stderr}`)));
});

// Waits until the LCD shows (nearly) all the ink of a reference screen.
async function waitForScreen(page, name) {
  const ref = readFileSync(path.join(golden, name)).toString('base64');
  await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const g = new OffscreenCanvas(320, 240).getContext('2d');
    g.drawImage(img, 0, 0);
    window.pictureRef = g.getImageData(0, 0, 320, 240).data;
  }, ref);
  await page.waitForFunction(() => {
    const r = window.pictureRef;
    const s = document.getElementById('lcd').getContext('2d').getImageData(0, 0, 320, 240).data;
    let ink = 0, kept = 0;
    for (let i = 0; i < r.length; i += 4) {
      const x = (i / 4) % 320, y = Math.floor(i / 4 / 320);
      if (x < 128 && y < 40) continue;  // the clock
      if (r[i] < 128) { ++ink; if (s[i] < 128) ++kept; }
    }
    return ink > 0 && kept >= 0.98 * ink;
  }, null, { timeout: 60000, polling: 200 });
}

async function touch(page, x, y) {
  const box = await page.locator('#lcd').boundingBox();
  await page.mouse.move(box.x + (x + 0.5) * box.width / 320, box.y + (y + 0.5) * box.height / 240);
  await page.mouse.down();
  await page.waitForTimeout(150);
  await page.mouse.up();
}

const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  // After the start-up: before it a dark LCD would pass for any screen.
  await page.locator('#console').filter({ hasText: '*-- Setup configuration completed --*' })
    .waitFor({ timeout: 60000 });
  await waitForScreen(page, 'welcome_open_es.png');
  await touch(page, 160, 40);
  await waitForScreen(page, 'start_es.png');
  await touch(page, 64, 116);
  await waitForScreen(page, 'plate_es.png');
  for (const k of [1, 2, 3, 4, 10]) await page.click(`#keypad [data-key="${k}"]`);
  // The panel spaces the presses (200 ms held, 100 ms apart): the fifth
  // character is on the LCD 1.5 s of board time after the first.
  await page.waitForTimeout(2500);
  await page.screenshot({ path: outFile });
  console.log(`wrote ${outFile}`);
} finally {
  await browser.close();
  kiosk.kill('SIGINT');
}
