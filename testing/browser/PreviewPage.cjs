// Drives a preview window on the page in headless Chromium as a person would:
//   node PreviewPage.cjs ADDRESS SCREENSHOT_FOLDER FILE_NAME
// The tree lists FILE_NAME with its planned copy; a click selects it, "Leave Alone" changes its
// action on the page, and "Start" closes the preview. Prints "passed" at the end; a failure ends
// it with exit code 1 and says what was missing.
"use strict";
const path = require("path");
const { kWait, onPage, finish } = require("./Browser.cjs");

const [address, shots, name] = process.argv.slice(2);

// The "Action" cell of the row that shows the file, once it reads `wanted`.
async function actionWhen(page, wanted, what) {
  const found = await page.waitForFunction((name, wanted) => {
    const action = [...document.querySelectorAll(".view.tree thead th")]
      .findIndex(th => th.textContent === "Action");
    const row = [...document.querySelectorAll(".view.tree tbody tr")]
      .find(r => [...r.cells].some(cell => cell.textContent === name));
    return row && action >= 0 && row.cells[action].textContent === wanted;
  }, { timeout: kWait, polling: 100 }, name, wanted).catch(() => null);
  if (!found) throw new Error(`${name}: ${what}`);
}

finish(() => onPage(address, 840, 640, async page => {
  await actionWhen(page, "\u2192", "the tree shows no copy to the right");
  await page.screenshot({ path: path.join(shots, "preview.png") });
  await page.evaluate(name => {
    [...document.querySelectorAll(".view.tree tbody tr")]
      .find(r => [...r.cells].some(cell => cell.textContent === name)).click();
  }, name);
  await page.waitForSelector(".view.tree tbody tr.selected", { timeout: kWait });
  await page.click('.view.tree button[data-plan="leave-alone"]');
  await actionWhen(page, "", "Leave Alone did not take the copy away");
  await page.evaluate(() => {
    [...document.querySelectorAll("#windows .window button")]
      .find(b => b.textContent === "Start").click();
  });
  const closed = await page.waitForFunction(() => !document.querySelector("#windows .window"),
                                            { timeout: kWait, polling: 100 }).catch(() => null);
  if (!closed) throw new Error("Start left the preview open");
}));
