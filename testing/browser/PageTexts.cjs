// Reads the scheduler's page in headless Chromium as a person reads it:
//   node PageTexts.cjs ADDRESS SCREENSHOT_FOLDER PROFILE FILE_NAME
// "Preview" on PROFILE lists FILE_NAME as the file is named, and the preview's filters,
// buttons and labels show no accelerator marks ("&"); its "Start" runs the profile. The
// scheduler's "Stop Scheduler" leaves a status in words, never a code's name.
// Prints "passed" at the end; a failure ends it with exit code 1 and says what was seen.
"use strict";
const path = require("path");
const { kWait, onPage, click, finish } = require("./Browser.cjs");

const [address, shots, profile, name] = process.argv.slice(2);

// Waits until `seen()` (run in the page) gives a text that `good` accepts; else fails with
// `what` and the last text seen, and leaves a screenshot of the page then.
async function readWhen(page, seen, good, what, ...args) {
  let last = "";
  for (const end = Date.now() + kWait; Date.now() < end;) {
    last = await page.evaluate(seen, ...args);
    if (good(last)) return last;
    await new Promise(resolve => setTimeout(resolve, 100));
  }
  await page.screenshot({ path: path.join(shots, "failed.png") });
  throw new Error(`${what}; the page showed: ${JSON.stringify(last)}`);
}

finish(() => onPage(address, 1100, 700, async page => {
  await readWhen(page, profile => [...document.querySelectorAll("#grid tbody tr")]
    .some(row => row.dataset.profile === profile) ? "listed" : "",
  text => text === "listed", `the grid does not list ${profile}`, profile);

  await click(page, `#grid tbody tr[data-profile="${profile}"] button.preview`);
  await readWhen(page, () => [...document.querySelectorAll(".view.tree tbody td")]
    .map(cell => cell.textContent).join(" | "),
  cells => cells.split(" | ").includes(name), `the preview does not list ${name}`);
  await page.screenshot({ path: path.join(shots, "preview-texts.png") });

  const marked = await page.evaluate(() => [...document.querySelectorAll(
    '#windows .window[data-window="FSyncStatus"] :is(option, label, button, .label)')]
    .map(node => node.textContent).filter(text => text.includes("&")));
  if (marked.length) throw new Error(`the preview shows accelerator marks: ${marked.join(", ")}`);

  await click(page, "#windows .window button", "Start");
  await readWhen(page, profile => {
    const row = [...document.querySelectorAll("#grid tbody tr")]
      .find(r => r.dataset.profile === profile);
    return row && !row.classList.contains("running") ? row.cells[3].textContent : "";
  }, status => /copied/.test(status), `${profile} did not run to its end`, profile);

  await click(page, '#scheduler button[data-action="stop"]');
  await readWhen(page, () => {
    const row = document.querySelector("#grid tbody tr");
    const stopped = row && row.cells[0].textContent.startsWith("(");
    return stopped ? document.getElementById("status").textContent : "";
  }, status => status === "Scheduler is inactive.", "the stopped scheduler's status reads otherwise");
}));
