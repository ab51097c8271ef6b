// Answers a question that needs a typed answer on the scheduler's page, as a person would:
//   node TypedAnswer.cjs ADDRESS SCREENSHOT_FOLDER PROFILE QUESTION ANSWER
// "Start" on PROFILE; the page asks QUESTION with a masked field; ANSWER is typed there and
// sent with "OK"; the run then ends with its files copied. Every state the page was sent
// meanwhile is checked: none holds ANSWER.
// Prints "passed" at the end; a failure ends it with exit code 1 and says what was seen.
"use strict";
const path = require("path");
const { onPage, click, waitOrFail, finish } = require("./Browser.cjs");

const [address, shots, profile, question, answer] = process.argv.slice(2);

const waitFor = (page, ...rest) => waitOrFail(page, shots, ...rest);

finish(() => onPage(address, 1100, 700, async page => {
  // A second stream beside the page's own: every state the program sends.
  await page.evaluate(() => {
    window.statesSeen = [];
    new EventSource("events").onmessage = message => window.statesSeen.push(message.data);
  });
  await waitFor(page, profile => [...document.querySelectorAll("#grid tbody tr")]
    .some(row => row.dataset.profile === profile), `the grid does not list ${profile}`, profile);
  await click(page, `#grid tbody tr[data-profile="${profile}"] button.start`);

  await waitFor(page, question => [...document.querySelectorAll("#questions .question")]
    .some(q => q.textContent.includes(question) &&
               q.querySelector('input.answer[type="password"]')),
  `no question "${question}" with a masked field`, question);
  await page.type("#questions input.answer", answer);
  await page.screenshot({ path: path.join(shots, "typed-answer.png") });
  await click(page, "#questions .question button", "OK");
  await waitFor(page, () => !document.querySelector("#questions .question"),
                "the question stayed open after OK");

  await waitFor(page, profile => {
    const row = [...document.querySelectorAll("#grid tbody tr")]
      .find(r => r.dataset.profile === profile);
    return row && !row.classList.contains("running") && /copied/.test(row.textContent);
  }, `${profile} did not run to its end`, profile);

  const states = await page.evaluate(() => window.statesSeen);
  if (!states.some(state => state.includes('"masked":true')))
    throw new Error("the second stream saw no masked question");
  if (states.some(state => state.includes(answer)))
    throw new Error("a state sent to the page holds the typed answer");
}));
