// Follows on the scheduler's page a profile that runs in a runner process:
//   node RunnerProgressPage.cjs ADDRESS SCREENSHOT_FOLDER PROFILE FILE_NAME
// While PROFILE copies FILE_NAME, the page shows the runner's progress under the grid: the file
// it copies and the run's bytes done of its total, with the percentage.
// Prints "passed" at the end; a failure ends it with exit code 1 and says what was missing.
"use strict";
const path = require("path");
const { kWait, onPage, finish } = require("./Browser.cjs");

const [address, shots, profile, file] = process.argv.slice(2);

finish(async () => {
  await onPage(address, 1100, 520, async page => {
    const shown = await page.waitForFunction((profile, file) => {
      const box = [...document.querySelectorAll("#scheduler .progress")]
        .find(node => node.dataset.profile === profile);
      if (!box) return false;
      const text = box.textContent;
      return text.includes(profile) && text.includes("Copying ") && text.includes(file) &&
             / of .*%\)/.test(text);
    }, { timeout: 3 * kWait, polling: 200 }, profile, file).catch(() => null);
    if (!shown) {
      const panel = await page.evaluate(() => document.getElementById("scheduler").textContent);
      throw new Error(`the page showed no copying progress of ${profile}: ${panel}`);
    }
    await page.screenshot({ path: path.join(shots, "runner-progress.png") });
  });
});
