// Drives the preview's commands on the scheduler's page in headless Chromium as a person would:
//   node PreviewCommands.cjs ADDRESS SCREENSHOT_FOLDER PROFILE REMOVED DELETED COMPARED
// "Preview" on PROFILE; REMOVED goes from the list ("Remove From List"); DELETED is deleted
// from the left side at once, its question answered on the page; COMPARED is compared with
// the comparison program, and the downloaded copy of a remote side deleted when the program
// asks; "Start" then closes the preview and the run goes on.
// Prints "passed" at the end; a failure ends it with exit code 1 and says what was seen.
"use strict";
const path = require("path");
const { kWait, onPage, click, waitOrFail, finish } = require("./Browser.cjs");

const [address, shots, profile, removed, deleted, compared] = process.argv.slice(2);

const waitFor = (page, ...rest) => waitOrFail(page, shots, ...rest);

const listed = (page, name) => page.evaluate(name =>
  [...document.querySelectorAll(".view.tree tbody tr")]
    .some(row => [...row.cells].some(cell => cell.textContent === name)), name);

// Waits until the tree lists `name` (or, with `wanted` false, no longer lists it).
async function listedWhen(page, name, wanted, what) {
  for (const end = Date.now() + kWait; Date.now() < end;) {
    if (await listed(page, name) === wanted) return;
    await new Promise(resolve => setTimeout(resolve, 100));
  }
  await waitFor(page, () => false, what);
}

async function selectRow(page, name) {
  await page.evaluate(name => [...document.querySelectorAll(".view.tree tbody tr")]
    .find(row => [...row.cells].some(cell => cell.textContent === name)).click(), name);
  await waitFor(page, name => [...document.querySelectorAll(".view.tree tbody tr.selected")]
    .some(row => [...row.cells].some(cell => cell.textContent === name)),
  `${name} is not selected`, name);
}

async function command(page, name) {
  await waitFor(page, name => document.querySelector(`.view.tree button[data-command="${name}"]`),
                `the page offers no ${name}`, name);
  await click(page, `.view.tree button[data-command="${name}"]`);
}

finish(() => onPage(address, 1100, 800, async page => {
  await waitFor(page, profile => [...document.querySelectorAll("#grid tbody tr")]
    .some(row => row.dataset.profile === profile), `the grid does not list ${profile}`, profile);
  await click(page, `#grid tbody tr[data-profile="${profile}"] button.preview`);
  for (const name of [removed, deleted, compared])
    await listedWhen(page, name, true, `the preview does not list ${name}`);

  await selectRow(page, removed);
  await command(page, "remove");
  await listedWhen(page, removed, false, `${removed} stays listed`);

  await selectRow(page, deleted);
  await command(page, "delete-left");
  const asked = `Do you want to delete ${deleted} from the left side?`;
  await waitFor(page, asked => [...document.querySelectorAll("#windows .window")]
    .some(w => w.textContent.includes(asked)), `no question "${asked}"`, asked);
  await page.screenshot({ path: path.join(shots, "delete-question.png") });
  const chosen = await page.evaluate(() => {
    const choices = [...document.querySelectorAll("#windows select")]
      .find(list => [...list.options].some(option => option.text === "Yes, delete NOW."));
    if (!choices) return false;
    choices.selectedIndex = [...choices.options].findIndex(o => o.text === "Yes, delete NOW.");
    choices.dispatchEvent(new Event("change"));
    return true;
  });
  if (!chosen) throw new Error("the question offers no \"Yes, delete NOW.\"");
  await click(page, "#windows .window button", "OK");
  await waitFor(page, () => [...document.querySelectorAll("#questions .question .text")]
    .some(text => text.textContent === "One file has been deleted."), "no word of the deletion");
  await click(page, "#questions .question button", "OK");

  await selectRow(page, compared);
  await command(page, "compare");
  await waitFor(page, () => [...document.querySelectorAll("#questions .question .text")]
    .some(text => text.textContent.startsWith("Delete the downloaded file ")),
  "no question whether to delete the downloaded copy");
  await click(page, "#questions .question button", "Yes");

  await click(page, "#windows .window button", "Start");
  await waitFor(page, () => !document.querySelector('#windows .window[data-window="FSyncStatus"]'),
                "Start left the preview open");
}));
