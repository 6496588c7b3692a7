// A session recorded on the web panel becomes a scenario: kiosk-sim runs
// with the automatic start-up, the page's Record button is pressed on the
// welcome screen, a registration is done on the page (touches on the LCD,
// the plate by clicks on the keypad), and "Stop and download" gives the
// scenario file. kiosk-scenario replays it on a fresh board: it must pass
// (so every ticket and the start-up's end come where they were recorded),
// print the same tickets as the panel's console showed, and end on the same
// screen.
//
// Environment: KIOSK_SIM, KIOSK_SCENARIO (the two programs), KIOSK_GOLDEN
// (reference screens), CHROMIUM, KIOSK_BROWSER_OUT (where files go).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const sim = process.env.KIOSK_SIM;
const runner = process.env.KIOSK_SCENARIO;
const golden = process.env.KIOSK_GOLDEN;
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const out = path.join(process.env.KIOSK_BROWSER_OUT || path.resolve('browser-out'), 'recording');
mkdirSync(out, { recursive: true });

// Whole tickets, as the printer sends them.
const tickets = (text) => text.match(/=== [^\n]*TICKET[^\n]* ===\n(?:.*\n)*?={20,}\n/g) || [];

function startKiosk() {
  const child = spawn(sim, ['--port', '0', '--clock', '2013-12-16 10:00:00'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  const address = new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      stderr += d;
      const m = /web kiosk panel at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(stderr);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`kiosk-sim ended (${code}): ${stderr}`)));
  });
  return { child, address, log: () => stderr };
}

// The share of a reference picture's ink that `source` shows (0..1), the
// clock corner left out; `source` is null for the page's LCD or a PNG's bytes.
// `strict`: ink where the reference has none counts against it too (a dark
// panel holds every screen's ink).
async function inkKept(page, name, source = null, strict = false) {
  const ref = readFileSync(path.join(golden, name)).toString('base64');
  const seen = source && Buffer.from(source).toString('base64');
  return page.evaluate(async ([ref, seen, strict]) => {
    const pixels = async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const g = new OffscreenCanvas(320, 240).getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, 320, 240).data;
    };
    const r = await pixels(ref);
    const s = seen ? await pixels(seen) : document.getElementById('lcd').getContext('2d').getImageData(0, 0, 320, 240).data;
    let ink = 0, kept = 0, extra = 0;
    for (let y = 0; y < 240; ++y) {
      for (let x = 0; x < 320; ++x) {
        if (x < 128 && y < 40) continue;
        const i = 4 * (y * 320 + x);
        if (r[i] < 128) { ++ink; if (s[i] < 128) ++kept; } else if (s[i] < 128) ++extra;
      }
    }
    return ink ? (kept - (strict ? extra : 0)) / ink : 0;
  }, [ref, seen, strict]);
}

async function waitForScreen(page, name, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  let seen = 0;
  while (Date.now() < until) {
    if ((seen = await inkKept(page, name)) >= 0.98) return;
    await page.waitForTimeout(100);
  }
  assert.fail(`the panel did not show ${name} (only ${(seen * 100).toFixed(1)} % of its ink)`);
}

async function touch(page, x, y) {
  const box = await page.locator('#lcd').boundingBox();
  await page.mouse.move(box.x + (x + 0.5) * box.width / 320, box.y + (y + 0.5) * box.height / 240);
  await page.mouse.down();
  await page.waitForTimeout(150);
  await page.mouse.up();
}

test('a session recorded on the panel replays as a scenario', { timeout: 180000 }, async (t) => {
  assert.ok(sim && runner && golden, 'KIOSK_SIM, KIOSK_SCENARIO and KIOSK_GOLDEN must be set');
  const kiosk = startKiosk();
  t.after(() => kiosk.child.kill('SIGINT'));
  const url = await kiosk.address;
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1400, height: 1100 }, acceptDownloads: true });
  try {
    await page.goto(url);
    // After the start-up: before it a dark LCD would pass for any screen.
    await page.locator('#console').filter({ hasText: '*-- Setup configuration completed --*' })
      .waitFor({ timeout: 60000 });
    await waitForScreen(page, 'welcome_open_es.png', 30000);
    await page.click('#record');
    await page.locator('#record').filter({ hasText: 'Stop and download' }).waitFor();

    await touch(page, 160, 40);
    await waitForScreen(page, 'start_es.png');
    await touch(page, 64, 116);
    await waitForScreen(page, 'plate_es.png');
    for (const k of [1, 2, 3, 4, 10, 11, 12]) await page.click(`#keypad [data-key="${k}"]`);
    await page.waitForFunction(() => document.getElementById('lcd').getContext('2d').getImageData(84, 135, 1, 1).data[0] === 0,
                               null, { timeout: 20000, polling: 100 });
    await touch(page, 118, 145);            // Accept the plate
    await waitForScreen(page, 'hour_select_es.png');
    await touch(page, 130, 214);            // Accept one hour
    const pane = page.locator('#console');
    await pane.filter({ hasText: /=== TICKET DE ADMISION ===\n(.*\n){4}={26}\n/ }).waitFor({ timeout: 10000 });
    await waitForScreen(page, 'confirmation_es.png');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#record')]);
    const file = path.join(out, 'session.scn');
    await download.saveAs(file);
    assert.match(download.suggestedFilename(), /^kiosk-session-\d+\.\d{3}s\.scn$/);
    const shown = tickets(await pane.textContent());
    assert.equal(shown.length, 1, 'one ticket on the panel');

    const scenario = readFileSync(file, 'utf8');
    assert.match(scenario, /^expect "=== TICKET DE ADMISION ===\\nMatricula: 1234ABC\\n/m);
    assert.match(scenario, /^# ---- the recording begins here/m);
    // The replay: every step passes, and it prints the same tickets.
    const replay = execFileSync(runner, ['--quiet', '--console', '--out', path.join(out, 'replay'), file],
                                { encoding: 'utf8', timeout: 120000 });
    writeFileSync(path.join(out, 'replay.txt'), replay);
    assert.deepEqual(tickets(replay), shown);
    // It ends on the screen the panel showed at the stop.
    const end = readFileSync(path.join(out, 'replay', 'session-end.png'));
    const same = await inkKept(page, 'confirmation_es.png', end, true);
    assert.ok(same >= 0.98, `the replay ends on the confirmation (${(same * 100).toFixed(1)} %)`);
  } catch (e) {
    await page.screenshot({ path: path.join(out, 'failure.png') }).catch(() => {});
    writeFileSync(path.join(out, 'kiosk.log'), kiosk.log());
    throw e;
  }
});
