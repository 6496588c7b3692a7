// The web kiosk panel in Chromium, as a person uses it: starts kiosk-sim
// (operator steps automated, the set-up dialog answered with a fixed working
// day in opening hours), waits for the welcome screen on the panel, touches
// to start, chooses registration, types a plate on the page's keypad (and
// corrects it with the computer keyboard), confirms, and sees the admission
// ticket in the console pane and the confirmation on the screen; takes a
// screenshot of the page and downloads the panel's own; goes back on the
// time line to the confirmation and continues. The plate is typed at
// 100 ms a key, by clicks and on the keyboard. Then the layout at 1280x800
// and on a phone (taps and swipes there), and the page once the kiosk ends. Every input goes
// with the run's secret, which the served page carries.
//
// Environment: KIOSK_SIM (the kiosk-sim program), KIOSK_GOLDEN (the folder of
// reference screens), CHROMIUM (the browser), KIOSK_BROWSER_OUT (where the
// screenshots go).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const sim = process.env.KIOSK_SIM;
const golden = process.env.KIOSK_GOLDEN;
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const out = process.env.KIOSK_BROWSER_OUT || path.resolve('browser-out');
mkdirSync(out, { recursive: true });

// Starts the kiosk on a free port; resolves with the panel's address.
function startKiosk(port = 0) {
  const child = spawn(sim, ['--port', String(port), '--speed', '1', '--clock', '2013-12-16 10:00:00'],
                      { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  const address = new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      stderr += d;
      const m = /web kiosk panel at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(stderr);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`kiosk-sim ended (${code}): ${stderr}`)));
  });
  return { child, address, log: () => ({ stdout, stderr }) };
}

// How much of a reference screen's ink the panel shows now (0..1). The clock
// and date corner is left out, and what the kiosk draws over a screen's
// layout (the typed plate, the buttons) does not count against it.
async function shows(page, name) {
  const b64 = readFileSync(path.join(golden, name)).toString('base64');
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = new OffscreenCanvas(320, 240);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const ref = g.getImageData(0, 0, 320, 240).data;
    const live = document.getElementById('lcd').getContext('2d').getImageData(0, 0, 320, 240).data;
    let ink = 0, kept = 0;
    for (let y = 0; y < 240; ++y) {
      for (let x = 0; x < 320; ++x) {
        if (x < 128 && y < 40) continue;
        const i = 4 * (y * 320 + x);
        if (ref[i] < 128) { ++ink; if (live[i] < 128) ++kept; }
      }
    }
    return ink ? kept / ink : 0;
  }, b64);
}

async function waitForScreen(page, name, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  let seen = 0;
  while (Date.now() < until) {
    seen = await shows(page, name);
    if (seen >= 0.98) return;
    await page.waitForTimeout(100);
  }
  await page.screenshot({ path: path.join(out, `missing-${name}`) });
  assert.fail(`the panel did not show ${name} (only ${(seen * 100).toFixed(1)} % of its ink)`);
}

// Waits for full ink (black) at screen pixel (x, y).
async function waitForInk(page, x, y, timeoutMs = 20000) {
  await page.waitForFunction(([x, y]) => {
    const p = document.getElementById('lcd').getContext('2d').getImageData(x, y, 1, 1).data;
    return p[0] === 0;
  }, [x, y], { timeout: timeoutMs, polling: 100 });
}

// A touch of the LCD at screen pixel (x, y), held as a finger would.
async function touch(page, x, y) {
  const box = await page.locator('#lcd').boundingBox();
  await page.mouse.move(box.x + (x + 0.5) * box.width / 320, box.y + (y + 0.5) * box.height / 240);
  await page.mouse.down();
  await page.waitForTimeout(200);
  await page.mouse.up();
}

// Clicks on the page's keys as a quick typist makes them: one every 100 ms,
// each held 50 ms. The emulator queues them; none may be lost.
async function clickKeys(page, keys) {
  const boxes = [];
  for (const k of keys) boxes.push(await page.locator(`#keypad [data-key="${k}"]`).boundingBox());
  for (const b of boxes) {
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(50);
    await page.mouse.up();
    await page.waitForTimeout(50);
  }
}

// Whether the element lies wholly inside the window, as first shown.
async function inView(page, selector) {
  return page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  }, selector);
}

// Waits for full ink anywhere in the LCD's rectangle [x0, x1) x [y0, y1).
async function waitForInkIn(page, x0, y0, x1, y1, timeoutMs = 10000) {
  await page.waitForFunction(([x0, y0, x1, y1]) => {
    const d = document.getElementById('lcd').getContext('2d').getImageData(x0, y0, x1 - x0, y1 - y0).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] === 0) return true;
    return false;
  }, [x0, y0, x1, y1], { timeout: timeoutMs, polling: 100 });
}

// The board as the emulator reports it now.
async function state(page) {
  return page.evaluate(async () => (await fetch('/api/state?since=999999999', { cache: 'no-store' })).json());
}

// Asks for the state until `ok(state)` holds; returns that state.
async function waitForState(page, ok, what, timeoutMs = 10000) {
  const until = Date.now() + timeoutMs;
  let s;
  while (Date.now() < until) {
    s = await state(page);
    if (ok(s)) return s;
    await page.waitForTimeout(50);
  }
  assert.fail(`${what}: ${JSON.stringify({ ...s, console: '' })}`);
}

// A control's answer under the run controls, once it comes.
async function runAnswer(page, pattern) {
  await page.locator('#run-answer').filter({ hasText: pattern }).waitFor({ timeout: 10000 });
}

// The LCD's size on the page, and whether the page is wider than the window.
async function lcdLayout(page) {
  return page.evaluate(() => {
    const r = document.getElementById('lcd').getBoundingClientRect();
    return { left: r.left, right: r.right, width: r.width, height: r.height, innerWidth,
             overflow: document.documentElement.scrollWidth > innerWidth };
  });
}

test('a registration on the web panel', { timeout: 180000 }, async (t) => {
  assert.ok(sim && golden, 'KIOSK_SIM and KIOSK_GOLDEN must be set');
  const kiosk = startKiosk();
  t.after(() => kiosk.child.kill('SIGINT'));
  const url = await kiosk.address;
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1400, height: 1100 } });
  try {
    await page.goto(url);

    // The operator's steps run by themselves; then the welcome screen.
    await page.locator('#console').filter({ hasText: '*-- Setup configuration completed --*' })
      .waitFor({ timeout: 60000 });
    await waitForScreen(page, 'welcome_open_es.png', 30000);

    // A second page watches too; closing it leaves the kiosk running.
    const other = await browser.newPage();
    await other.goto(url);
    await other.locator('#console').filter({ hasText: 'Setup configuration completed' }).waitFor();
    await other.close();

    await touch(page, 160, 40);             // the upper part of the welcome screen
    await waitForScreen(page, 'start_es.png');
    await touch(page, 64, 116);             // the plate icon: register a vehicle
    await waitForScreen(page, 'plate_es.png');

    // Typed at 100 ms a key: 1234 by clicks, then on the computer keyboard
    // ABD, F (deletes the D) and C, with no pause between the two.
    await clickKeys(page, [1, 2, 3, 4]);
    await page.locator('#lcd').focus();
    await page.keyboard.type('abdfc', { delay: 100 });
    await waitForInk(page, 84, 135);        // a pass of the kiosk draws Accept enabled (black)
    await touch(page, 118, 145);            // Accept
    await waitForScreen(page, 'hour_select_es.png');
    await touch(page, 130, 214);            // Accept one hour

    // The whole ticket, once the printer (the UART) has sent it.
    const pane = page.locator('#console');
    await pane.filter({ hasText: /=== TICKET DE ADMISION ===\n(.*\n){4}={26}\n/ }).waitFor({ timeout: 10000 });
    const text = await pane.textContent();
    assert.match(text, /=== TICKET DE ADMISION ===\nMatricula: 1234ABC\nHora vencimiento: 11:0\d\nFecha: 16\/12\/13\nCoste: \$149\n={26}\n/);
    await waitForScreen(page, 'confirmation_es.png');
    const confirmedAt = (await state(page)).vtime;  // for the time line below

    await page.screenshot({ path: path.join(out, 'panel.png') });
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#screenshot')]);
    const file = path.join(out, 'lcd.png');
    await download.saveAs(file);
    const png = readFileSync(file);
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.readUInt32BE(16), 320);
    assert.equal(png.readUInt32BE(20), 240);

    // The page's inputs carried the run's secret; a request without it (as
    // another site's page would send) changes nothing.
    const refused = await page.evaluate(async () => {
      const token = document.querySelector('meta[name="kiosk-token"]').content;
      const bare = await fetch('/api/key?action=down&key=1', { method: 'POST' });
      return { token, status: bare.status };
    });
    assert.match(refused.token, /^[0-9a-f]{64}$/);
    assert.equal(refused.status, 403);

    // The kiosk is still there after all of it.
    assert.equal(kiosk.child.exitCode, null);

    // The layout: at 1280x800 the LCD and the keypad are both in view, the
    // LCD at a whole scale; on a phone all 320 columns are on the screen.
    const desk = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const failed = [];
    desk.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
    await desk.goto(url);
    await desk.locator('#link').filter({ hasText: 'live' }).waitFor();
    assert.deepEqual(failed, [], 'the page loads without a refused request (its icon is inline)');
    assert.ok(await inView(desk, '#lcd'), 'the LCD is in view at 1280x800');
    assert.ok(await inView(desk, '#keypad'), 'the keypad is in view at 1280x800');
    const big = await lcdLayout(desk);
    assert.equal(big.width % 320, 0, `a whole scale at 1280x800 (${big.width} px)`);
    await desk.close();
    const phone = await browser.newPage({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
                                          isMobile: true, hasTouch: true });
    await phone.goto(url);
    await phone.locator('#link').filter({ hasText: 'live' }).waitFor();
    const small = await lcdLayout(phone);
    assert.ok(small.left >= 0 && small.right <= small.innerWidth && small.width >= 320,
              `all 320 columns on a 390 px screen: ${JSON.stringify(small)}`);
    assert.ok(!small.overflow, 'the page is no wider than the phone');
    await phone.screenshot({ path: path.join(out, 'phone.png') });
    // A swipe that starts on a key scrolls the page and presses nothing; a
    // tap presses the key.
    const keyPosts = [];
    phone.on('request', (r) => { if (r.url().includes('/api/key')) keyPosts.push(r.url()); });
    const five = await phone.locator('#keypad [data-key="5"]').boundingBox();
    const cdp = await phone.context().newCDPSession(phone);
    const at = (y) => [{ x: five.x + five.width / 2, y }];
    const y0 = five.y + five.height / 2;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(y0) });
    for (let i = 1; i <= 10; ++i) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(y0 - 30 * i) });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await phone.waitForFunction(() => scrollY > 0);
    assert.deepEqual(keyPosts, [], 'a swipe over a key presses nothing');
    const released = phone.waitForRequest(/\/api\/key\?action=up&key=5$/);
    await phone.locator('#keypad [data-key="5"]').tap();
    await released;
    assert.ok(keyPosts[0].endsWith('action=down&key=5'), `the tap pressed 5: ${keyPosts}`);
    await phone.close();

    // ---- the run controls.
    // Pause freezes board time; a step runs exactly its milliseconds; resume
    // lets it run again.
    await page.click('#run-pause');
    await page.locator('#link').filter({ hasText: 'live: paused' }).waitFor();
    const frozen = await state(page);
    await page.waitForTimeout(300);
    assert.equal((await state(page)).vtime_ps, frozen.vtime_ps, 'board time stands while paused');
    await page.fill('#run-step-ms', '250');
    await page.click('#run-step');
    await runAnswer(page, 'stepping to');
    const stepped = await waitForState(page, (s) => s.vtime_ps >= frozen.vtime_ps + 250e9 && s.run_state === 'paused',
                                       'the step ends paused');
    assert.equal(stepped.vtime_ps, frozen.vtime_ps + 250e9, 'a step of 250 ms runs 250 ms');
    await page.waitForTimeout(200);
    assert.equal((await state(page)).vtime_ps, stepped.vtime_ps, 'board time stands again after the step');
    await page.click('#run-pause');  // now "Resume"
    await page.locator('#link').filter({ hasText: 'live: running' }).waitFor();
    await waitForState(page, (s) => s.vtime_ps > stepped.vtime_ps, 'board time runs again after resume');

    await waitForScreen(page, 'welcome_open_es.png', 10000);

    // ---- the time line. Paused, the bar clicked where the confirmation
    // showed: the LCD shows it again and the run state says where; Continue
    // is live again (still paused), and Resume runs on to the welcome screen.
    await page.click('#run-pause');
    await page.locator('#link').filter({ hasText: 'live: paused' }).waitFor();
    const pausedAt = (await state(page)).vtime.toFixed(3);
    const bar = page.locator(`#tl-bar[aria-valuemax="${pausedAt}"]`);
    await bar.waitFor();
    const from = Number(await bar.getAttribute('aria-valuemin'));
    const box = await bar.boundingBox();
    await page.mouse.click(box.x + (confirmedAt + 0.05 - from) / (Number(pausedAt) - from) * box.width, box.y + box.height / 2);
    await page.locator('#link').filter({ hasText: /live: in history at \d+\.\d{3} s/ }).waitFor();
    await waitForScreen(page, 'confirmation_es.png', 5000);
    // An arrow key on the bar: a second earlier.
    const shown = Number(await bar.getAttribute('aria-valuenow'));
    await bar.focus();
    await page.keyboard.press('ArrowLeft');
    await page.locator(`#tl-bar[aria-valuenow="${(shown - 1).toFixed(3)}"]`).waitFor();
    await page.screenshot({ path: path.join(out, 'history.png') });
    await page.click('#tl-continue');
    await page.locator('#tl-answer').filter({ hasText: `live at ${pausedAt} s, paused` }).waitFor();
    await page.locator('#link').filter({ hasText: 'live: paused' }).waitFor();
    await page.click('#run-pause');  // "Resume"
    await page.locator('#link').filter({ hasText: 'live: running' }).waitFor();

    // The board saved as it is now (1234ABC parked, RTC at 10 o'clock).
    await waitForScreen(page, 'welcome_open_es.png', 10000);
    const [saved] = await Promise.all([page.waitForEvent('download'), page.click('#run-save')]);
    const savedFile = path.join(out, 'board.kstate');
    await saved.saveAs(savedFile);
    const savedAt = /^kiosk-(\d+\.\d{3})s\.kstate$/.exec(saved.suggestedFilename());
    assert.ok(savedAt, `a state file name with its board time: ${saved.suggestedFilename()}`);
    assert.equal(readFileSync(savedFile).subarray(0, 8).toString(), 'KIOSKBRD');

    // Two hours later by the RTC, the 11:0x expiry is past: the check-out
    // charges the 149 of the hour booked and 2 cents for each hour counted
    // from the expiry hour on (11 and 12): 153.
    await page.selectOption('#run-forward', '7200');
    await page.click('#run-forward-go');
    await runAnswer(page, /RTC 2013-12-16 12:0\d/);
    // The welcome screen touched from the keyboard: the LCD focused, its
    // cursor driven into the top-left corner (where it stops), then 8 big
    // steps right and 2 big and 2 small ones down to (160, 48), and Enter.
    await page.locator('#lcd').focus();
    assert.ok(await page.locator('#lcd-cursor').isVisible(), 'the cursor shows on the focused LCD');
    for (let i = 0; i < 16; ++i) await page.keyboard.press('Shift+ArrowLeft');
    for (let i = 0; i < 12; ++i) await page.keyboard.press('Shift+ArrowUp');
    assert.equal(await page.locator('#lcd').getAttribute('data-cursor'), '0,0');
    for (let i = 0; i < 8; ++i) await page.keyboard.press('Shift+ArrowRight');
    for (const k of ['Shift+ArrowDown', 'Shift+ArrowDown', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(k);
    assert.equal(await page.locator('#lcd').getAttribute('data-cursor'), '160,48');
    const touched = page.waitForRequest(/\/api\/touch\?action=up&x=160&y=48$/);
    await page.keyboard.press('Enter');
    await touched;
    await waitForScreen(page, 'start_es.png');
    await touch(page, 255, 120);            // the check-out icon
    await waitForScreen(page, 'plate_es.png');
    await page.keyboard.type('1234abc', { delay: 100 });
    await waitForInk(page, 84, 135);
    await touch(page, 118, 145);            // Accept
    await waitForScreen(page, 'checkout_es.png');
    for (const coin of ['f', 'e', 'c']) await page.keyboard.press(coin);  // 100 + 50 + 10
    await waitForInkIn(page, 270, 34, 302, 66);  // the pay tick, black once covered
    await touch(page, 284, 50);             // Pay
    await pane.filter({ hasText: /=== TICKET DE PAGO Y SALIDA ===\n(.*\n){5,6}={30}\n/ }).waitFor({ timeout: 10000 });
    assert.match(await pane.textContent(),
                 /=== TICKET DE PAGO Y SALIDA ===\nMatricula: 1234ABC\nHora actual: 12:0\d\nFecha: 16\/12\/13\nCoste total: \$153\nCambio: \$7\n/);

    // The saved board comes back: its board time and its RTC, before the jump.
    await page.setInputFiles('#run-restore', savedFile);
    await runAnswer(page, `restored: board time ${savedAt[1]} s`);
    await pane.filter({ hasText: `-- board restored from a file at board time ${savedAt[1]} s --` }).waitFor();
    assert.match((await state(page)).calendar, / 10:\d\d:\d\d$/);

    // A board saved from another image is refused, with the reason.
    const perPixel = path.resolve(path.dirname(sim), '../firmware/firmware_perpixel.elf');
    const otherFile = path.join(out, 'other.kstate');
    const made = spawnSync(sim, ['--firmware', perPixel, '--no-panel', '--speed', '0', '--for', '0.05',
                                 '--save-state', otherFile], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    await page.setInputFiles('#run-restore', otherFile);
    await runAnswer(page, /^saved from another image \(firmware_perpixel\.elf, id [0-9a-f]{16}\); this board runs firmware\.elf/);
    assert.ok(await page.locator('#run-answer.bad').isVisible(), 'the refusal is shown as one');

    // Reset is a power cycle: the boot banner again, after a mark in the console.
    await page.click('#run-reset');
    await pane.filter({ hasText: /-- board power cycled at board time 0\.000 s --\n\*+\n\nKivra Firmware/ }).waitFor();

    // When the emulator ends the page says so on the LCD and takes no input.
    kiosk.child.kill('SIGINT');
    await page.locator('#stopped').waitFor({ state: 'visible', timeout: 10000 });
    const cover = await page.locator('#stopped').boundingBox();
    const lcd = await page.locator('#lcd').boundingBox();
    assert.ok(cover.x <= lcd.x + 1 && cover.y <= lcd.y + 1 && cover.width >= lcd.width - 2 &&
              cover.height >= lcd.height - 2, 'the note covers the LCD');
    assert.ok(await page.locator('#keypad [data-key="1"]').isDisabled());
    assert.ok(await page.locator('#console-input').isDisabled());
    await page.screenshot({ path: path.join(out, 'stopped.png') });

    // kiosk-sim started again on the same port: the page takes input again
    // and marks in its console where the new run begins.
    if (kiosk.child.exitCode === null) await new Promise((done) => kiosk.child.once('exit', done));
    const again = startKiosk(new URL(url).port);
    t.after(() => again.child.kill('SIGINT'));
    await again.address;
    await page.locator('#stopped').waitFor({ state: 'hidden', timeout: 15000 });
    await pane.filter({ hasText: /— new run: kiosk-sim was started again \(run [0-9a-f]{16}\); board time starts again at 0 —\n\*+\n\nKivra Firmware/ })
      .waitFor({ timeout: 10000 });
    assert.ok(!(await page.locator('#keypad [data-key="1"]').isDisabled()), 'the keys take input again');
  } catch (e) {
    await page.screenshot({ path: path.join(out, 'failure.png') }).catch(() => {});
    writeFileSync(path.join(out, 'kiosk.log'), JSON.stringify(kiosk.log(), null, 1));
    throw e;
  }
});
