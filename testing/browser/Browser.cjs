// What the page's browser scripts share: headless Chromium on the page, with the page's own
// errors gathered, and the script's end ("passed", or the failure and exit code 1).
"use strict";
const path = require("path");
const puppeteer = require(path.join(__dirname, "../servers/node_modules/puppeteer-core"));

const kWait = 20000;

// Runs `script(page)` on the page at `address` in a window of `width` x `height`.
async function onPage(address, width, height, script) {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  try {
    const page = await browser.newPage();
    const errors = new Set();
    page.on("pageerror", error => errors.add(error.message));
    await page.setViewport({ width, height });
    await page.goto(address, { timeout: kWait });
    await script(page);
    if (errors.size) throw new Error(`the page failed: ${[...errors].join("; ")}`);
  } finally {
    await browser.close();
  }
}

// Clicks the button as the page shows it now: the page redraws itself as the state comes, so
// a button found earlier may be gone.
async function click(page, selector, text = null) {
  const clicked = await page.evaluate((selector, text) => {
    const button = [...document.querySelectorAll(selector)]
      .find(b => text === null || b.textContent === text);
    if (button) button.click();
    return Boolean(button);
  }, selector, text);
  if (!clicked) throw new Error(`no button ${selector} ${text || ""}`);
}

// Waits until `test(...args)` (run in the page) holds; else fails with `what`, what the page
// showed, and its screenshot "failed.png" in `shots`.
async function waitOrFail(page, shots, test, what, ...args) {
  const held = await page.waitForFunction(test, { timeout: kWait, polling: 100 }, ...args)
    .catch(() => null);
  if (held) return;
  await page.screenshot({ path: path.join(shots, "failed.png") });
  const shown = await page.evaluate(() => document.body.innerText);
  throw new Error(`${what}; the page showed:\n${shown}`);
}

function finish(run) {
  run().then(() => console.log("passed")).catch(error => {
    console.error(error.message);
    process.exit(1);
  });
}

module.exports = { kWait, onPage, click, waitOrFail, finish };
