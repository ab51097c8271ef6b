// Drives the scheduler's page in headless Chromium as a person would:
//   node SchedulerPage.cjs ADDRESS SCREENSHOT_FOLDER QUICK_PROFILE SLOW_PROFILE
// Addresses without the token are refused; the grid shows both profiles with their next runs;
// "Preview" on QUICK_PROFILE shows its planned copy of "a.txt" and the preview's "Start" runs
// it to its end; SLOW_PROFILE, started, shows its copying status, and
// cancelled, asks whether the scheduler should stop; the page answers "Yes": the scheduler
// stops and the copying status is gone.
// Prints "passed" at the end; a failure ends it with exit code 1 and says what was missing.
"use strict";
const path = require("path");
const { kWait, onPage, click, finish } = require("./Browser.cjs");

const [address, shots, quick, slow] = process.argv.slice(2);

async function refused() {
  const origin = new URL(address).origin;
  for (const where of ["/", "/index.html", "/events", "/0123456789abcdef0123456789abcdef/"]) {
    const answer = await fetch(origin + where);
    if (answer.status !== 403) throw new Error(`${where} without the token: ${answer.status}`);
  }
}

// What a person reads in a profile's grid row (the page allows no evaluated code).
const kRowStates = {
  nextRun: "the grid shows its next run",
  ran: "it ran to its end",
  running: "it runs",
  stopped: "its next run is shown in parentheses (the scheduler stopped)",
};
async function rowWhen(page, profile, state) {
  try {
    await page.waitForFunction((name, state) => {
      const row = [...document.querySelectorAll("#grid tbody tr")]
        .find(r => r.dataset.profile === name);
      if (!row) return false;
      const [nextRun, , , status] = [...row.cells].map(cell => cell.textContent);
      const running = row.classList.contains("running");
      switch (state) {
        case "nextRun": return /\d\d:\d\d/.test(nextRun);
        case "ran": return /copied/.test(status) && !running;
        case "running": return running;
        case "stopped": return nextRun.startsWith("(");
      }
      return false;
    }, { timeout: kWait, polling: 100 }, profile, state);
  } catch (error) {
    throw new Error(`${profile}: not so that ${kRowStates[state]} (${error.message})`);
  }
}

finish(async () => {
  await refused();
  await onPage(address, 1100, 520, async page => {

    for (const profile of [quick, slow]) await rowWhen(page, profile, "nextRun");
    await page.screenshot({ path: path.join(shots, "scheduler-window.png") });

    // The preview shows the plan; its "Start" carries it out.
    await click(page, `#grid tbody tr[data-profile="${quick}"] button.preview`);
    const planned = await page.waitForFunction(() => {
      const action = [...document.querySelectorAll(".view.tree thead th")]
        .findIndex(th => th.textContent === "Action");
      const row = [...document.querySelectorAll(".view.tree tbody tr")]
        .find(r => [...r.cells].some(cell => cell.textContent === "a.txt"));
      return row && action >= 0 && row.cells[action].textContent === "\u2192";
    }, { timeout: kWait, polling: 100 }).catch(() => null);
    if (!planned) throw new Error("the preview showed no copy of a.txt to the right");
    await page.screenshot({ path: path.join(shots, "preview.png") });
    await click(page, "#windows .window button", "Start");
    await rowWhen(page, quick, "ran");

    await click(page, `#grid tbody tr[data-profile="${slow}"] button.start`);
    await rowWhen(page, slow, "running");
    // The run in the scheduler's process shows its copying status while it copies.
    const copying = await page.waitForFunction(() => {
      const window = document.querySelector('#windows .window[data-window="FCopyingStatus"]');
      return window && window.querySelector("progress") &&
             /Synchronization Progress/.test(window.textContent) &&
             /big\.bin/.test(window.textContent);
    }, { timeout: kWait, polling: 100 }).catch(() => null);
    if (!copying) throw new Error("the running profile showed no copying status");
    const covered = await page.evaluate(() => {
      const window = document.querySelector('#windows .window[data-window="FCopyingStatus"]');
      const boxes = [...window.querySelectorAll(".client > *")].map(node => node.getBoundingClientRect());
      return boxes.some((a, i) => boxes.slice(i + 1).some(b =>
        a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1));
    });
    if (covered) throw new Error("the copying status draws its items over each other");
    await page.screenshot({ path: path.join(shots, "copying-status.png") });
    await click(page, '#scheduler button[data-action="cancel"]');
    const asked = await page.waitForFunction(
      () => [...document.querySelectorAll("#windows .window")]
        .find(window => window.textContent.includes("Would you like to stop the scheduler?")),
      { timeout: kWait, polling: 100 }).catch(() => null);
    if (!asked) throw new Error("the cancelled run asked nothing");
    await page.screenshot({ path: path.join(shots, "question.png") });
    await click(page, "#windows .window button", "Yes");
    const closed = await page.waitForFunction(() => !document.querySelector("#windows .window"),
                                              { timeout: kWait, polling: 100 }).catch(() => null);
    if (!closed) throw new Error("a window stayed open after the run ended");
    // A stopped scheduler shows its next runs in parentheses.
    await rowWhen(page, quick, "stopped");
  });
});
