// The kiosk's web panel: polls the emulator for what the board shows and
// posts what the person does. The board runs in the emulator; closing this
// page changes nothing there.
'use strict';

const W = 320, H = 240;
const POLL_MS = 50;          // the state is asked for 20 times a second
// A stopped emulator is asked again ever more slowly, up to every 4 s.
const RETRY_MS = 500, RETRY_MAX_MS = 4000;

const $ = (id) => document.getElementById(id);
const canvas = $('lcd');
const ctx = canvas.getContext('2d');
const image = ctx.createImageData(W, H);
const consolePane = $('console');

let shownFrame = -1;
let consoleEnd = 0;
let stopped = false;   // the emulator does not answer: inputs would go nowhere

// ---- inputs: posted one after another, so that the emulator sees them in
// the order they were made, each with the run's secret (the emulator takes
// no input without it). An input the emulator refuses (its queue is full,
// 429) is said on the page, never dropped silently.
const TOKEN = document.querySelector('meta[name="kiosk-token"]').content;
let sending = Promise.resolve();
let refusedTimer = 0;
function refused(text) {
  const el = $('refused');
  el.textContent = `refused: ${text.trim()}`;
  el.hidden = false;
  clearTimeout(refusedTimer);
  refusedTimer = setTimeout(() => { el.hidden = true; }, 3000);
}
function post(url, body) {
  sending = sending.then(async () => {
    const r = await fetch(url, { method: 'POST', body: body || '', headers: { 'X-Kiosk-Token': TOKEN } });
    if (!r.ok) refused(await r.text());
    return r.ok;
  }).catch(() => false);
  return sending;
}

// Every press is posted, none merged or dropped here: the emulator queues
// them and gives each its minimum hold, so quick typing reaches the kiosk whole.

// Touch: a press on the LCD for as long as it is held; moves follow the finger.
let touching = false;
let lastMove = 0;
function screenPos(ev) {
  const r = canvas.getBoundingClientRect();
  const x = Math.floor((ev.clientX - r.left) * W / r.width);
  const y = Math.floor((ev.clientY - r.top) * H / r.height);
  return [Math.min(W - 1, Math.max(0, x)), Math.min(H - 1, Math.max(0, y))];
}
canvas.addEventListener('contextmenu', (ev) => ev.preventDefault());
canvas.addEventListener('pointerdown', (ev) => {
  if (ev.button !== 0 || stopped) return;  // the primary button (or a finger) touches
  ev.preventDefault();
  canvas.setPointerCapture(ev.pointerId);
  const [x, y] = screenPos(ev);
  touching = true;
  $('touch-pos').textContent = `touching (${x}, ${y})`;
  post(`/api/touch?action=down&x=${x}&y=${y}`);
});
canvas.addEventListener('pointermove', (ev) => {
  if (!touching) return;
  const now = performance.now();
  if (now - lastMove < 30) return;
  lastMove = now;
  const [x, y] = screenPos(ev);
  $('touch-pos').textContent = `touching (${x}, ${y})`;
  post(`/api/touch?action=move&x=${x}&y=${y}`);
});
function endTouch(ev) {
  if (!touching) return;
  touching = false;
  const [x, y] = screenPos(ev);
  $('touch-pos').textContent = `released at (${x}, ${y})`;
  post(`/api/touch?action=up&x=${x}&y=${y}`);
}
canvas.addEventListener('pointerup', endTouch);
canvas.addEventListener('pointercancel', endTouch);

// Keys: the on-page keypad and the computer keyboard.
const held = new Set();
function keyDown(k) {
  if (held.has(k) || stopped) return;
  held.add(k);
  document.querySelector(`[data-key="${k}"]`).classList.add('down');
  post(`/api/key?action=down&key=${k}`);
}
function keyUp(k) {
  if (!held.has(k)) return;
  held.delete(k);
  document.querySelector(`[data-key="${k}"]`).classList.remove('down');
  post(`/api/key?action=up&key=${k}`);
}
for (const b of document.querySelectorAll('[data-key]')) {
  const k = Number(b.dataset.key);
  // A finger presses a key only by a tap: the press is sent when it lifts, so
  // that a swipe starting on the keypad scrolls the page (pointercancel)
  // instead of pressing. The emulator holds it for its minimum time.
  let tapping = false;
  b.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || stopped) return;
    if (ev.pointerType === 'touch') { tapping = true; b.classList.add('down'); return; }
    ev.preventDefault();
    b.setPointerCapture(ev.pointerId);
    keyDown(k);
  });
  b.addEventListener('pointerup', (ev) => {
    if (ev.pointerType === 'touch') {
      if (!tapping) return;
      tapping = false;
      b.classList.remove('down');
      keyDown(k);
      keyUp(k);
      return;
    }
    keyUp(k);
  });
  b.addEventListener('pointercancel', () => { tapping = false; b.classList.remove('down'); keyUp(k); });
  b.addEventListener('contextmenu', (ev) => ev.preventDefault());
  // The keyboard's Enter or Space on a focused key button.
  b.addEventListener('click', (ev) => { if (ev.detail === 0) { keyDown(k); setTimeout(() => keyUp(k), 150); } });
}
function keyOf(ev) {
  if (ev.ctrlKey || ev.altKey || ev.metaKey || ev.key.length !== 1) return -1;
  const v = parseInt(ev.key, 16);
  return Number.isNaN(v) ? -1 : v;
}
function typingInForm(ev) {
  return ev.target instanceof HTMLInputElement || ev.target instanceof HTMLSelectElement;
}
document.addEventListener('keydown', (ev) => {
  if (typingInForm(ev)) return;
  const k = keyOf(ev);
  if (k < 0) return;
  ev.preventDefault();
  if (!ev.repeat) keyDown(k);
});
document.addEventListener('keyup', (ev) => {
  const k = keyOf(ev);
  if (k >= 0) keyUp(k);
});
// Nothing stays held on the board when the page loses the person.
function releaseAll() {
  for (const k of [...held]) keyUp(k);
  if (touching) { touching = false; post('/api/touch?action=up&x=0&y=0'); }
}
window.addEventListener('blur', releaseAll);
window.addEventListener('pagehide', releaseAll);

// The console line: sent with a line feed, as a terminal does.
$('console-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  if (stopped) return;
  const input = $('console-input');
  const line = input.value;
  input.value = '';
  // A refused line comes back into the field, to be sent again.
  post('/api/console', line + '\n').then((ok) => { if (!ok && !input.value) input.value = line; });
});

// Scale of the LCD. "fit": the largest whole number of device pixels per LCD
// pixel that the column (and the window's height) has room for, so that
// every pixel stays sharp; below one, a fraction, so that all 320 columns
// are still on a phone's screen.
let scale = 'fit';
function fitScale() {
  const frame = $('lcd-frame');
  const pad = frame.offsetWidth - canvas.offsetWidth;
  const dpr = window.devicePixelRatio || 1;
  const roomW = (frame.parentElement.clientWidth - pad) * dpr;
  const roomH = Math.max(240, window.innerHeight * 0.8) * dpr;
  const whole = Math.floor(Math.min(roomW / W, roomH / H));
  return whole >= 1 ? whole / dpr : roomW / W / dpr;
}
function applyScale() {
  const s = scale === 'fit' ? fitScale() : Number(scale);
  canvas.style.width = `${W * s}px`;
  canvas.style.height = `${H * s}px`;
}
function setScale(s) {
  scale = s;
  for (const b of document.querySelectorAll('[data-scale]')) b.classList.toggle('on', b.dataset.scale === s);
  applyScale();
  try { localStorage.setItem('kiosk-scale', s); } catch (e) { /* private mode */ }
}
for (const b of document.querySelectorAll('[data-scale]')) b.addEventListener('click', () => setScale(b.dataset.scale));
window.addEventListener('resize', applyScale);
{
  let saved = 'fit';
  try { saved = localStorage.getItem('kiosk-scale') || 'fit'; } catch (e) { /* private mode */ }
  setScale(['fit', '1', '2', '3'].includes(saved) ? saved : 'fit');
}

// ---- what the board shows.
// Grey levels: 0 no ink (white) ... 15 full ink (black), linear.
const LEVEL = Array.from({ length: 16 }, (_, l) => 255 - 17 * l);
async function drawFrame() {
  const r = await fetch('/api/frame', { cache: 'no-store' });
  const levels = new Uint8Array(await r.arrayBuffer());
  const d = image.data;
  for (let i = 0; i < W * H; ++i) {
    const v = LEVEL[levels[i] & 15];
    d[4 * i] = v; d[4 * i + 1] = v; d[4 * i + 2] = v; d[4 * i + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
  shownFrame = Number(r.headers.get('X-Frame'));
  canvas.dataset.frame = String(shownFrame);
}

// Segments active low: bit 7 a, 6 b, 5 c, 4 decimal point, 3 d, 2 e, 1 g, 0 f.
const SEGMENTS = { a: 7, b: 6, c: 5, dp: 4, d: 3, e: 2, g: 1, f: 0 };
function showDigit(pattern, glyph) {
  for (const [name, bit] of Object.entries(SEGMENTS)) $(`seg-${name}`).classList.toggle('lit', !(pattern >> bit & 1));
  $('digit').dataset.glyph = glyph;
  $('glyph').textContent = glyph === 'blank' ? 'digit blank' : `digit shows ${glyph}`;
}

// A ticket, once whole, is read out (the console pane itself is not live).
let ticketScan = '';
function announceTickets(text) {
  ticketScan = (ticketScan + text).slice(-4096);
  const m = /=== [^\n]*TICKET[^\n]*===\n(?:.*\n)*?={20,}\n/.exec(ticketScan);
  if (!m) return;
  $('ticket-live').textContent = m[0].replace(/=+/g, ' ').trim();
  ticketScan = ticketScan.slice(m.index + m[0].length);
}

function appendConsole(text) {
  if (!text) return;
  announceTickets(text);
  const atBottom = consolePane.scrollTop + consolePane.clientHeight >= consolePane.scrollHeight - 4;
  consolePane.textContent += text;
  const keep = 200000;
  if (consolePane.textContent.length > keep) consolePane.textContent = consolePane.textContent.slice(-keep / 2);
  if (atBottom) consolePane.scrollTop = consolePane.scrollHeight;
}

async function poll() {
  try {
    const r = await fetch(`/api/state?since=${consoleEnd}`, { cache: 'no-store' });
    const s = await r.json();
    if (newRun(s)) { setTimeout(poll, 0); return; }  // the new run's console from its start
    if (s.console_from !== consoleEnd) appendConsole('\n[… earlier console text dropped …]\n');
    appendConsole(s.console);
    consoleEnd = s.console_end;
    $('vclock').textContent = `${s.vtime.toFixed(3)} s`;
    $('rtc').textContent = s.calendar;
    $('speed').textContent = (s.speed === 0 ? 'as fast as possible' : s.speed === 1 ? 'real time' : `${s.speed}x real time`) +
                             (s.manual ? ', operator steps by hand' : '');
    for (const [i, side] of [[0, 'left'], [1, 'right']]) {
      const led = $(`led-${side}`);
      led.classList.toggle('lit', s.leds[i]);
      led.setAttribute('aria-label', `${side} LED ${s.leds[i] ? 'lit' : 'off'}`);
    }
    showDigit(s.segs, s.glyph);
    canvas.dataset.lcdOn = String(s.lcd_on);
    if (s.frame !== shownFrame) await drawFrame();
    setStopped(false);
    showRun(s);
    setTimeout(poll, POLL_MS);
  } catch (e) {
    setStopped(true);
    setTimeout(poll, retryMs);
    retryMs = Math.min(RETRY_MAX_MS, retryMs * 2);
  }
}
let retryMs = RETRY_MS;
// While the emulator is gone the LCD is covered and nothing takes input, so
// that no press seems to go through.
function setStopped(now) {
  if (!now) retryMs = RETRY_MS;
  if (now === stopped && $('link').textContent !== 'connecting…') return;
  stopped = now;
  if (now) releaseAll();
  document.body.classList.toggle('stopped', now);
  $('stopped').hidden = !now;
  $('link').textContent = now ? 'emulator stopped (trying again)' : 'live';
  $('link').classList.toggle('down', now);
  for (const el of document.querySelectorAll('[data-key], #console-form input, #console-form button, ' +
                                             '#run-controls button, #run-controls input, #run-controls select')) {
    el.disabled = now;
  }
  if (now) shownRun = '';
}
poll();

// The profiler's bars, while the run has one (kiosk-sim --profile).
const PROFILE_MS = 500;
let profilePolling = false;
async function pollProfile() {
  profilePolling = true;
  try {
    const r = await fetch('/api/profile', { cache: 'no-store' });
    const p = await r.json();
    if (!p.enabled) {
      // No profiler now: nothing to show, no more polling until one is switched on.
      $('profile').hidden = true;
      profilePolling = false;
      return;
    }
    $('profile').hidden = false;
    const prof = p.profile;
    $('profile-summary').textContent =
      `${prof.virtual_s.toFixed(1)} virtual s, ${prof.dispatches} dispatches, longest ${(prof.longest_dispatch_us / 1000).toFixed(2)} ms`;
    const bars = $('profile-bars');
    bars.replaceChildren(...prof.tasks.map((t) => {
      const row = document.createElement('div');
      row.className = 'profile-row';
      const name = document.createElement('span');
      name.textContent = t.name;
      const bar = document.createElement('span');
      bar.className = 'profile-bar';
      const fill = document.createElement('span');
      fill.style.width = `${Math.min(100, 100 * t.share).toFixed(2)}%`;
      bar.append(fill);
      const figs = document.createElement('span');
      figs.textContent = `${(100 * t.share).toFixed(2)} % (~${(100 * t.share_estimate).toFixed(2)} % est.), ` +
                         `longest step ${(t.longest_step_us / 1000).toFixed(2)} ms`;
      row.append(name, bar, figs);
      return row;
    }));
  } catch (e) {
    // the state poll reports a lost link
  }
  setTimeout(pollProfile, PROFILE_MS);
}
pollProfile();

// ---- Recording the session as a scenario: the run from power-on, with the
// part between Record and Stop marked, downloaded as a .scn file.
let recording = false;
function showRecording(on, note) {
  recording = on;
  const b = $('record');
  b.textContent = on ? 'Stop and download' : 'Record';
  b.classList.toggle('on', on);
  if (note) $('record-state').textContent = note;
}
async function downloadScenario() {
  const r = await fetch('/api/recording/scenario', { cache: 'no-store' });
  const text = await r.text();
  if (!r.ok) { refused(text); return; }
  const m = /filename="([^"]+)"/.exec(r.headers.get('Content-Disposition') || '');
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  a.download = m ? m[1] : 'kiosk-session.scn';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  showRecording(false, `downloaded ${a.download}: kiosk-scenario ${a.download} replays it`);
}
$('record').addEventListener('click', async () => {
  if (!recording) {
    if (await post('/api/recording/start')) showRecording(true, 'recording: every touch, key and console line');
    return;
  }
  if (await post('/api/recording/stop')) await downloadScenario();
  else showRecording(false);
});
// A recording begun in another tab shows here too.
fetch('/api/recording', { cache: 'no-store' }).then((r) => r.json())
  .then((s) => { if (s.state === 'recording') showRecording(true, 'recording (begun in another tab)'); })
  .catch(() => {});
// ---- the board's run: its state, and the controls that steer it.
// A new run of kiosk-sim (its run id changes) starts its console afresh; the
// page keeps what it had and marks where the new run begins. A power cycle
// or a restore within the run is marked by the emulator in the console itself.
let runId = null;
let lastVtimePs = 0;
let lastBoot = null;
function newRun(s) {
  if (runId !== null && s.run !== runId) {
    runId = s.run;
    lastVtimePs = 0;
    appendConsole(`\n— new run: kiosk-sim was started again (run ${s.run}); board time starts again at 0 —\n`);
    consoleEnd = 0;
    ticketScan = '';
    shownFrame = -1;  // the new run counts its pictures from 0 again
    return true;
  }
  runId = s.run;
  if (s.vtime_ps < lastVtimePs && s.boot === lastBoot) {
    appendConsole(`\n— board time went back from ${(lastVtimePs / 1e12).toFixed(3)} s to ${s.vtime.toFixed(3)} s —\n`);
  }
  lastVtimePs = s.vtime_ps;
  lastBoot = s.boot;
  return false;
}

const RUN_WORDS = {
  running: 'running', paused: 'paused', 'debugger-halted': 'halted by the debugger',
  'debugger-waiting': 'waiting for the debugger (gdb)', fatal: 'fatal error',
};
let shownRun = '';
let paused = false;
function showRun(s) {
  let words = s.run_state === 'history' ? historyWords(s) : RUN_WORDS[s.run_state] || s.run_state;
  if (s.run_state === 'fatal') words += `: ${s.report.split('\n')[0]}`;
  if (!s.lcd_on) words += ', LCD off';
  // Written only when it changes, so that the live region speaks once.
  if (words !== shownRun) {
    shownRun = words;
    $('link').textContent = `live: ${words}`;
  }
  document.body.dataset.runState = s.run_state;
  $('lcd-off').hidden = s.lcd_on;
  $('fatal').hidden = s.run_state !== 'fatal';
  $('fatal-report').textContent = s.report;
  paused = s.run_state === 'paused';
  $('run-pause').textContent = paused ? 'Resume' : 'Pause';
  $('run-step').disabled = !paused && s.run_state !== 'history';
  const speed = $('run-speed');
  if (document.activeElement !== speed && [...speed.options].some((o) => Number(o.value) === s.speed)) {
    speed.value = String(s.speed);
  }
  $('run-profile').checked = s.profiling;
  if (s.profiling && !profilePolling) pollProfile();
  $('run-note').textContent = `run ${s.run}`;
}

// A control's answer is shown under the controls, in red when refused.
function control(url, body) {
  sending = sending.then(async () => {
    const r = await fetch(url, { method: 'POST', body: body === undefined ? '' : body,
                                 headers: { 'X-Kiosk-Token': TOKEN } });
    const el = $('run-answer');
    el.textContent = (await r.text()).trim();
    el.classList.toggle('bad', !r.ok);
    return r.ok;
  }).catch(() => false);
  return sending;
}
$('run-pause').addEventListener('click', () => control(paused ? '/api/resume' : '/api/pause'));
$('run-step').addEventListener('click', () => control(`/api/step?ms=${Number($('run-step-ms').value) || 0}`));
$('run-speed').addEventListener('change', (ev) => control(`/api/speed?x=${ev.target.value}`));
$('run-reset').addEventListener('click', () => control('/api/reset'));
$('run-clock-set').addEventListener('click', () => {
  const [date, time] = $('run-clock').value.split('T');
  control(`/api/clock?date=${encodeURIComponent(date || '')}&time=${encodeURIComponent(time || '')}`);
});
$('run-forward-go').addEventListener('click', () => control(`/api/clock?forward=${$('run-forward').value}`));
$('run-restore').addEventListener('change', async (ev) => {
  const file = ev.target.files[0];
  if (!file) return;
  await control('/api/board-state', await file.arrayBuffer());
  ev.target.value = '';
});
$('run-profile').addEventListener('change', (ev) => control(`/api/profile?on=${ev.target.checked ? 1 : 0}`));

// ---- the LCD from the keyboard: focused, it shows a cursor that the arrow
// keys move (Shift: bigger steps), and Enter or Space touches there. The
// keypad's keys still reach the keypad.
const CURSOR_STEP = 4, CURSOR_BIG_STEP = 20;
let cursor = [160, 120];
function placeCursor() {
  const el = $('lcd-cursor');
  el.style.left = `${canvas.offsetLeft + (cursor[0] + 0.5) * canvas.clientWidth / W}px`;
  el.style.top = `${canvas.offsetTop + (cursor[1] + 0.5) * canvas.clientHeight / H}px`;
  canvas.dataset.cursor = `${cursor[0]},${cursor[1]}`;
}
canvas.addEventListener('focus', () => {
  $('lcd-cursor').hidden = false;
  placeCursor();
  $('touch-pos').textContent = `cursor at (${cursor[0]}, ${cursor[1]}): arrow keys move it, Enter touches`;
});
canvas.addEventListener('blur', () => { $('lcd-cursor').hidden = true; });
canvas.addEventListener('pointerdown', (ev) => { cursor = screenPos(ev); placeCursor(); });
canvas.addEventListener('keydown', (ev) => {
  const d = ev.shiftKey ? CURSOR_BIG_STEP : CURSOR_STEP;
  const moves = { ArrowLeft: [-d, 0], ArrowRight: [d, 0], ArrowUp: [0, -d], ArrowDown: [0, d] };
  if (moves[ev.key]) {
    ev.preventDefault();
    cursor = [Math.min(W - 1, Math.max(0, cursor[0] + moves[ev.key][0])),
              Math.min(H - 1, Math.max(0, cursor[1] + moves[ev.key][1]))];
    placeCursor();
    $('touch-pos').textContent = `cursor at (${cursor[0]}, ${cursor[1]})`;
  } else if (ev.key === 'Enter' || ev.key === ' ') {
    ev.preventDefault();
    if (ev.repeat || stopped) return;
    // The emulator holds the touch for its minimum time.
    const [x, y] = cursor;
    post(`/api/touch?action=down&x=${x}&y=${y}`);
    post(`/api/touch?action=up&x=${x}&y=${y}`);
    $('touch-pos').textContent = `touched at (${x}, ${y})`;
  }
});
window.addEventListener('resize', placeCursor);
for (const b of document.querySelectorAll('[data-scale]')) b.addEventListener('click', placeCursor);

// ---- the history's time line: a bar from its beginning to now in board
// time, the snapshots as ticks and a marker at the point shown. A click or
// the arrow keys go there; Continue runs on to the end, then live.
const HISTORY_MS = 500;  // the bar follows the board twice a second
const TL_STEP = 1, TL_BIG_STEP = 10;  // seconds per arrow key (Shift: big)
let timeLine = null;
function historyWords(s) { return `in history at ${s.vtime.toFixed(3)} s`; }
function showHistory(h) {
  timeLine = h;
  const bar = $('tl-bar');
  if (!h.kept) {
    $('tl-note').textContent = `(none: ${h.reason})`;
    bar.hidden = true;
    $('tl-continue').disabled = true;
    return;
  }
  bar.hidden = false;
  const span = Math.max(h.end.time - h.begin.time, 1e-9);
  const at = (t) => `${Math.min(100, Math.max(0, (t - h.begin.time) / span * 100))}%`;
  const ticks = $('tl-ticks');
  if (ticks.childElementCount !== h.snapshots.length || ticks.dataset.span !== String(span)) {
    ticks.replaceChildren(...h.snapshots.map((t) => {
      const d = document.createElement('div');
      d.className = 'tl-tick';
      d.style.left = at(t);
      d.title = `snapshot at ${t.toFixed(3)} s`;
      return d;
    }));
    ticks.dataset.span = String(span);
  }
  $('tl-marker').style.left = at(h.at.time);
  bar.setAttribute('aria-valuemin', h.begin.time.toFixed(3));
  bar.setAttribute('aria-valuemax', h.end.time.toFixed(3));
  bar.setAttribute('aria-valuenow', h.at.time.toFixed(3));
  bar.setAttribute('aria-valuetext', `${h.live ? 'live' : 'in history'} at ${h.at.time.toFixed(3)} s`);
  $('tl-begin').textContent = `${h.begin.time.toFixed(3)} s`;
  $('tl-end').textContent = `${h.end.time.toFixed(3)} s${h.live ? ' (now)' : ''}`;
  $('tl-note').textContent = `(${h.live ? 'live' : `in history at ${h.at.time.toFixed(3)} s`}; ` +
                             `${(h.bytes / 1048576).toFixed(1)} of ${(h.budget / 1048576).toFixed(0)} MiB)`;
  $('tl-continue').disabled = h.live;
}
async function pollHistory() {
  try {
    const r = await fetch('/api/history', { cache: 'no-store' });
    if (r.ok) showHistory(await r.json());
  } catch (e) { /* the state's poll says the emulator is gone */ }
  setTimeout(pollHistory, HISTORY_MS);
}
async function historyControl(url) {
  const r = await fetch(url, { method: 'POST', headers: { 'X-Kiosk-Token': TOKEN } }).catch(() => null);
  const el = $('tl-answer');
  el.textContent = r ? (await r.text()).trim() : 'the emulator does not answer';
  el.classList.toggle('bad', !r || !r.ok);
  const h = await fetch('/api/history', { cache: 'no-store' }).catch(() => null);
  if (h && h.ok) showHistory(await h.json());
}
function historyGo(t) {
  if (!timeLine || !timeLine.kept) return;
  t = Math.min(timeLine.end.time, Math.max(timeLine.begin.time, t));
  historyControl(`/api/history/go?at=${t.toFixed(6)}`);
}
$('tl-bar').addEventListener('click', (ev) => {
  if (!timeLine || !timeLine.kept) return;
  const box = $('tl-bar').getBoundingClientRect();
  const f = Math.min(1, Math.max(0, (ev.clientX - box.left) / box.width));
  historyGo(timeLine.begin.time + f * (timeLine.end.time - timeLine.begin.time));
});
$('tl-bar').addEventListener('keydown', (ev) => {
  if (!timeLine || !timeLine.kept) return;
  const d = ev.shiftKey ? TL_BIG_STEP : TL_STEP;
  const to = { ArrowLeft: timeLine.at.time - d, ArrowDown: timeLine.at.time - d, ArrowRight: timeLine.at.time + d,
               ArrowUp: timeLine.at.time + d, Home: timeLine.begin.time, End: timeLine.end.time }[ev.key];
  if (to === undefined) return;
  ev.preventDefault();
  historyGo(to);
});
$('tl-continue').addEventListener('click', () => historyControl('/api/history/continue'));
pollHistory();
