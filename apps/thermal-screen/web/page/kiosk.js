"use strict";
// The kiosk screen. The public part shows the live image and the state of
// the person in front, both from the server's public streams. The operator
// part (outcomes, snapshots, the event log, the health, the controls) opens with the
// operator token, which is sent once, for a session: the server hands back
// an HttpOnly cookie, and the token is neither kept nor stored. Closing the
// view or logging out ends the session, and so does the server after its
// idle time without an operator's action (the view then closes itself).
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Read by tests: frames shown, the sequence of the last one, the link state,
// the operator view's state.
const kiosk = window.kiosk = { frames: 0, sequence: 0, connected: false, operator: false };

// ---- Live image: the multipart JPEG stream read with fetch, so that the
// page knows when it ends and can count frames.
const canvas = $("image"), context = canvas.getContext("2d");
let drawing = false;

function show(bytes, sequence) {
  if (drawing) return;  // still decoding the previous one: keep to the newest
  drawing = true;
  createImageBitmap(new Blob([bytes], { type: "image/jpeg" })).then((bitmap) => {
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    kiosk.frames++;
    kiosk.sequence = sequence;
    $("nolive").hidden = true;
  }).catch(() => {}).finally(() => { drawing = false; });
}

function headEnd(buffer) {
  const limit = Math.min(buffer.length, 1024);
  for (let i = 0; i + 3 < limit; i++)
    if (buffer[i] === 13 && buffer[i + 1] === 10 && buffer[i + 2] === 13 && buffer[i + 3] === 10)
      return i;
  return -1;
}

function joined(first, second) {
  const both = new Uint8Array(first.length + second.length);
  both.set(first);
  both.set(second, first.length);
  return both;
}

async function readStream() {
  const response = await fetch("/stream.mjpeg", { cache: "no-store" });
  if (!response.ok || !response.body) throw new Error("no stream");
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = new Uint8Array(0);
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    buffer = joined(buffer, value);
    for (;;) {
      const end = headEnd(buffer);
      if (end < 0) break;
      const head = decoder.decode(buffer.subarray(0, end));
      const length = Number((/Content-Length:\s*(\d+)/i.exec(head) || [])[1]);
      const sequence = Number((/X-Frame-Sequence:\s*(\d+)/i.exec(head) || [])[1]);
      if (!(length > 0)) throw new Error("bad part");
      const start = end + 4;
      if (buffer.length < start + length) break;
      show(buffer.slice(start, start + length), sequence);
      buffer = buffer.slice(start + length);
    }
  }
}

async function keepStreaming() {
  for (;;) {
    try { await readStream(); } catch (error) { /* the server went away */ }
    $("nolive").hidden = false;
    await sleep(1000);
  }
}

// ---- The person in front: the public status stream. Its "status" event
// comes at once and on every change; an error means the server is lost
// (EventSource connects again by itself).
function renderPerson(status) {
  const person = status.person || { state: "nobody", text: "" };
  const key = person.state === "verdict" ? person.verdict : person.state;
  const card = $("card");
  card.className = key;
  card.dataset.state = key;
  const split = person.text.indexOf(": ");
  $("headline").textContent = split < 0 ? person.text : person.text.slice(0, split);
  $("message").textContent = split < 0 ? "" : person.text.slice(split + 2);
  const figure = person.state === "verdict" && person.estimate != null
      ? person.estimate.toFixed(1) + " " + status.unit : "";
  $("figure").textContent = figure;
}

function chip(id, label, state) {
  const element = $(id);
  element.dataset.state = state;
  element.textContent = label + " " + state;
}

function renderDevices(status) {
  const devices = status.devices || {};
  chip("camera", "Camera", devices.camera || "unknown");
  chip("module", "Module", devices.module || "unknown");
}

function setConnected(connected) {
  if (connected === kiosk.connected) return;
  kiosk.connected = connected;
  document.body.classList.toggle("lost", !connected);
  $("link").textContent = connected ? "live" : "connection lost";
}

function followStatus() {
  const source = new EventSource("/api/events");
  source.addEventListener("status", (message) => {
    const status = JSON.parse(message.data);
    setConnected(true);
    renderPerson(status);
    renderDevices(status);
  });
  source.onerror = () => setConnected(false);
}

// ---- The operator view.
let operatorAbort = null;
const snapshotUrls = new Map();  // snapshot path -> blob URL

// The session's cookie goes with every request to this server by itself.
function operatorFetch(path, options = {}) {
  return fetch(path, Object.assign({ cache: "no-store", credentials: "same-origin" }, options));
}

// Reads server-sent events from a fetch response: calls handle(type, data,
// id) for each; ends with the stream.
async function readEvents(response, handle) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    text += decoder.decode(value, { stream: true });
    let end;
    while ((end = text.indexOf("\n\n")) >= 0) {
      const block = text.slice(0, end);
      text = text.slice(end + 2);
      let type = "message", data = "", id = "";
      for (const line of block.split("\n")) {
        const colon = line.indexOf(":");
        if (colon <= 0) continue;  // a comment, or nothing
        const field = line.slice(0, colon), content = line.slice(colon + 1).replace(/^ /, "");
        if (field === "event") type = content;
        else if (field === "data") data += (data ? "\n" : "") + content;
        else if (field === "id") id = content;
      }
      if (data) handle(type, data, id);
    }
  }
}

function logLine(event) {
  const line = document.createElement("div");
  const time = document.createElement("span");
  time.textContent = event.time.toFixed(1).padStart(7) + "s ";
  line.append(time, event.subject + " · " + event.event + (event.details ? "  " + event.details : ""));
  const log = $("log");
  log.appendChild(line);
  while (log.childNodes.length > 300) log.removeChild(log.firstChild);
  log.scrollTop = log.scrollHeight;
}

function renderFacts(status) {
  const correction = status.correction || {};
  const health = status.health || {};
  const deviation = health.referenceDeviation != null
      ? " (the camera reads it " + (health.referenceDeviation >= 0 ? "+" : "") +
        health.referenceDeviation.toFixed(2) + " °C)" : "";
  const lines = [
    (health.ready ? "Ready" : "Not ready" + (health.notReady ? ": " + health.notReady : "")) +
        "  ·  reference " + (health.reference || "—") + deviation,
    "Firmware " + (status.firmware || "—") + "  ·  " + (status.unit || ""),
    "Flat-field correction " + (correction.active ? "running"
        : correction.last != null ? "done at " + correction.last.toFixed(1) + " s" : "none yet"),
    "People screened so far " + (status.people || 0),
  ];
  $("facts").textContent = lines.join("\n");
}

async function snapshotImage(path, alt) {
  const image = document.createElement("img");
  image.alt = alt;
  if (!snapshotUrls.has(path)) {
    const response = await operatorFetch(path);
    if (!response.ok) { missingSnapshot = true; return image; }
    snapshotUrls.set(path, URL.createObjectURL(await response.blob()));
  }
  image.src = snapshotUrls.get(path);
  return image;
}

let shownOutcomes = "";
let missingSnapshot = false;  // one not served yet (its record is being written)
async function renderOutcomes(status) {
  const outcomes = status.outcomes || [];
  const key = outcomes.map((o) => o.person + "@" + o.time + o.unit).join(",");
  if (key === shownOutcomes && !missingSnapshot) return;
  shownOutcomes = key;
  missingSnapshot = false;
  const items = [];
  for (const outcome of outcomes) {
    const item = document.createElement("div");
    item.className = "outcome";
    if (outcome.snapshot)
      item.appendChild(await snapshotImage(outcome.snapshot, "person " + outcome.person));
    const tag = document.createElement("span");
    tag.className = "tag " + outcome.verdict;
    tag.textContent = outcome.verdict;
    const line = document.createElement("div");
    line.append(tag, outcome.estimate != null ? " " + outcome.estimate.toFixed(1) + " " + outcome.unit : "");
    const who = document.createElement("div");
    who.textContent = "person " + outcome.person + " · " + outcome.time.toFixed(1) + " s";
    item.append(line, who);
    item.title = outcome.verdictText + (outcome.reason ? " (" + outcome.reason + ")" : "");
    items.push(item);
  }
  if (key !== shownOutcomes) return;  // a newer list came meanwhile
  $("outcomes").replaceChildren(...items);
  const kept = new Set(outcomes.map((o) => o.snapshot));
  for (const [path, url] of snapshotUrls)
    if (!kept.has(path)) { URL.revokeObjectURL(url); snapshotUrls.delete(path); }
}

function onOperatorEvent(type, data) {
  const value = JSON.parse(data);
  if (type === "status") { renderFacts(value); renderOutcomes(value); }
  else logLine(value);
}

// Follows the operator stream until the view is closed; afresh after every
// reconnect (a restarted server numbers its events from 1 again).
async function followOperator(abort) {
  while (!abort.signal.aborted) {
    try {
      const response = await operatorFetch("/api/operator/events", { signal: abort.signal });
      if (!response.ok) {
        closeOperator(response.status === 401 ? "the operator session ended: log in again"
                                              : (await response.text()).trim());
        return;
      }
      $("log").textContent = "";
      shownOutcomes = "";
      await readEvents(response, onOperatorEvent);
    } catch (error) { /* closed, or the server went away */ }
    await sleep(1000);
  }
}

function openOperator() {
  closeOperator("");
  operatorAbort = new AbortController();
  kiosk.operator = true;
  $("operator").hidden = false;
  $("answer").textContent = "";
  followOperator(operatorAbort);
}

function closeOperator(answer) {
  if (operatorAbort) operatorAbort.abort();
  operatorAbort = null;
  kiosk.operator = false;
  $("operator").hidden = true;
  $("log").textContent = "";
  $("outcomes").textContent = "";
  $("facts").textContent = "";
  shownOutcomes = "";
  for (const url of snapshotUrls.values()) URL.revokeObjectURL(url);
  snapshotUrls.clear();
  $("answer").textContent = answer;
}

// Ends the server's session too; sendBeacon still goes out while the page
// is being left.
function endSession(answer) {
  navigator.sendBeacon("/api/session/end");
  closeOperator(answer);
}

// The token leaves the field as it is sent, and is kept nowhere.
$("opening").addEventListener("submit", async (submit) => {
  submit.preventDefault();
  const token = $("token").value.trim();
  $("token").value = "";
  try {
    const response = await fetch("/api/session", {
      method: "POST", cache: "no-store", credentials: "same-origin",
      headers: { "Authorization": "Bearer " + token } });
    if (response.ok) openOperator();
    else closeOperator((await response.text()).trim());
  } catch (error) {
    closeOperator("not sent: no connection");
  }
});
$("close").addEventListener("click", () => endSession(""));
$("logout").addEventListener("click", () => endSession("logged out"));
window.addEventListener("pagehide", () => { if (kiosk.operator) endSession(""); });

// An operator's action in the view keeps the session alive, told to the
// server at most every 10 s.
let lastAlive = 0;
for (const kind of ["pointerdown", "keydown"]) {
  $("operator").addEventListener(kind, () => {
    if (Date.now() - lastAlive < 10000) return;
    lastAlive = Date.now();
    operatorFetch("/api/session/alive", { method: "POST" }).catch(() => {});
  });
}

for (const button of document.querySelectorAll("#controls button")) {
  button.addEventListener("click", async () => {
    try {
      const response = await operatorFetch("/api/control/" + button.dataset.control, { method: "POST" });
      $("answer").textContent = response.ok ? "sent" : (await response.text()).trim();
    } catch (error) {
      $("answer").textContent = "not sent: no connection";
    }
  });
}

keepStreaming();
followStatus();
