// The page: draws the state the program sends (server-sent events) and posts what a person
// does. Every text goes in as text, never as markup, and as the program sent it.
"use strict";

// Actions go out one after another, so that an entry arrives before the click that follows.
let sending = Promise.resolve();
function act(fields) {
  sending = sending.then(() =>
    fetch("action", { method: "POST", body: new URLSearchParams(fields) }).catch(() => {}));
}

function element(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === "text") node.textContent = value;
    else if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function drawScheduler(panel) {
  const box = document.getElementById("scheduler");
  if (!panel) { box.replaceChildren(); return; }
  const actions = panel.actions.map(([name, text]) =>
    element("button", { text, "data-action": name,
                        onclick: () => act({ panel: "scheduler", do: name }) }));
  const header = element("tr", {}, panel.header.map(text => element("th", { text })));
  // The last column ("Control") holds the row's buttons: Start, Preview, and Cancel where it shows one.
  const rows = panel.rows.map(row => {
    const buttons = [element("button", {
      text: "Start", class: "start",
      onclick: () => act({ panel: "scheduler", do: "run", profile: row.name }) }),
    element("button", {
      text: "Preview", class: "preview",
      onclick: () => act({ panel: "scheduler", do: "preview", profile: row.name }) })];
    if (row.cancellable) {
      buttons.push(element("button", {
        text: "Cancel", class: "cancel",
        onclick: () => act({ panel: "scheduler", do: "cancel-profile", profile: row.name }) }));
    }
    const cells = row.cells.slice(0, -1).map(text => element("td", { text }));
    return element("tr", { class: row.running ? "running" : "", "data-profile": row.name },
                   [...cells, element("td", { class: "control" }, buttons)]);
  });
  // A run in a runner process shows what it last told, as a run here shows its copying status.
  const progress = panel.rows.filter(row => row.progress).map(row =>
    element("div", { class: "progress", "data-profile": row.name }, [
      element("div", { class: "caption", text: `${row.name}: Synchronization Progress` }),
      element("div", { class: "text", text: row.progress })]));
  box.replaceChildren(
    element("h2", { text: panel.caption }),
    element("div", { class: "actions" }, actions),
    element("table", { id: "grid" }, [element("thead", {}, [header]),
                                       element("tbody", {}, rows)]),
    ...progress,
    element("div", { class: "status", id: "status", text: panel.status }));
}

// A question that asks for text: a field (masked for a pass phrase), answered with its button
// or Enter. What is typed goes out only with the answer.
function answerField(question) {
  const field = element("input", {
    type: question.input.masked ? "password" : "text", maxLength: question.input.maxLength,
    autocomplete: "off", spellcheck: false,
    class: "answer", "aria-label": question.text,
    onkeydown: event => {
      if (event.key === "Enter") act({ do: "answer", question: question.id, button: 1,
                                       value: field.value });
    } });
  return field;
}

function drawQuestion(question) {
  const field = question.input ? answerField(question) : null;
  const answer = result => ({ do: "answer", question: question.id, button: result,
                              ...(field && result === 1 ? { value: field.value } : {}) });
  return element("div", { class: "question", role: "alertdialog", "data-question": question.id }, [
    ...(question.caption ? [element("div", { class: "caption", text: question.caption })] : []),
    element("div", { class: "text", text: question.text }),
    ...(field ? [element("div", { class: "input" }, [field])] : []),
    element("div", { class: "buttons" }, question.buttons.map(([result, text]) =>
      element("button", { text, "data-result": result, onclick: () => act(answer(result)) }))),
  ]);
}

// A question already shown stays as it is, so that what is being typed into it is kept; a new
// one that asks for text takes the focus.
function drawQuestions(questions) {
  const box = document.getElementById("questions");
  const shown = new Map([...box.children].map(node => [node.dataset.question, node]));
  if (questions.length === shown.size && questions.every(q => shown.has(String(q.id)))) return;
  const focused = box.contains(document.activeElement) ? document.activeElement : null;
  let fresh = null;
  box.replaceChildren(...questions.map(question => {
    const kept = shown.get(String(question.id));
    if (kept) return kept;
    const node = drawQuestion(question);
    fresh = fresh || node.querySelector("input.answer");
    return node;
  }));
  const focus = focused && box.contains(focused) ? focused : fresh;
  if (focus) focus.focus();
}

function controlOf(window, control) {
  const target = { window: window.id, control: control.id };
  const enabled = { disabled: !control.enabled };
  switch (control.kind) {
    case "button":
      return element("button", { ...enabled, text: control.text,
                                 onclick: () => act({ ...target, do: "click" }) });
    case "check":
    case "radio":
      return element("label", {}, [
        element("input", { ...enabled, type: control.kind === "check" ? "checkbox" : "radio",
                           checked: control.checked,
                           onchange: event => act({ ...target, do: "check",
                                                    value: event.target.checked ? "1" : "0" }) }),
        " " + control.text]);
    case "edit":
    case "password":
    case "combo":
      return element("input", { ...enabled, type: control.kind === "password" ? "password" : "text",
                                value: control.text, autocomplete: "off",
                                onchange: event => act({ ...target, do: "text",
                                                         value: event.target.value }) });
    case "list":
      return element("select", { ...enabled, size: Math.max(2, control.items.length),
                                 onchange: event => act({ ...target, do: "select",
                                                          value: event.target.selectedIndex }) },
                     control.items.map((text, index) =>
                       element("option", { text, selected: index === control.index })));
    case "memo":
      return element("textarea", { readOnly: true, value: control.text });
    case "progress":
      return element("progress", { max: Math.max(1, control.max - control.min),
                                   value: control.position - control.min });
    default:
      return element("div", { class: control.wrap ? "label wrap" : "label",
                              text: control.text });
  }
}

// Entries keep what was typed while the state comes in: the one being typed in, and
// passwords, which the state never carries back.
function typedEntries() {
  const typed = new Map();
  for (const input of document.querySelectorAll("#windows input[type=password]"))
    typed.set(input.dataset.key, input.value);
  const active = document.activeElement;
  if (active && active.dataset && active.dataset.key) typed.set(active.dataset.key, active.value);
  return { typed, focused: active && active.dataset ? active.dataset.key : null };
}

function restoreEntries({ typed, focused }) {
  for (const [key, value] of typed) {
    const input = document.querySelector(`#windows [data-key="${CSS.escape(key)}"]`);
    if (input) input.value = value;
  }
  const again = focused && document.querySelector(`#windows [data-key="${CSS.escape(focused)}"]`);
  if (again) again.focus();
}

// A preview's tree: one table row per shown row, folders open and close, a click selects (with
// Ctrl added to the selection), and the buttons below change what the selection will do or
// act on its files at once.
const kPlanChanges = [["default", "Revert to Default Action"], ["leave-alone", "Leave Alone"],
                      ["right-to-left", "Copy Right to Left"],
                      ["left-to-right", "Copy Left to Right"], ["delete", "Delete"]];
function drawTree(window, view) {
  const target = { window: window.id, view: "1" };
  const header = element("tr", {}, view.columns.map(column => {
    const th = element("th", { text: column.header });
    th.style.minWidth = column.width + "px";
    return th;
  }));
  const rows = view.rows.map(row => {
    const cells = [];
    row.cells.forEach((cell, index) => {
      if (cell.span === 0) return;
      const td = element("td", { text: cell.text, colSpan: Math.max(1, cell.span) });
      Object.assign(td.style, { color: cell.colour, background: cell.background,
                                textAlign: cell.align });
      cells.push(td);
    });
    const first = cells[0];
    if (first) {
      first.style.paddingLeft = (0.5 + 1.2 * row.level) + "em";
      const marks = [];
      if (row.folder) {
        marks.push(element("button", {
          text: row.expanded ? "\u25be" : "\u25b8", class: "expand",
          onclick: event => { event.stopPropagation();
                              act({ ...target, do: "expand", row: row.row,
                                    value: row.expanded ? "0" : "1" }); } }));
      }
      if (row.check) {
        marks.push(element("input", {
          type: "checkbox", checked: row.check.checked, disabled: !row.check.enabled,
          onclick: event => event.stopPropagation(),
          onchange: event => act({ ...target, do: "check", row: row.row,
                                   value: event.target.checked ? "1" : "0" }) }));
      }
      first.prepend(...marks);
    }
    return element("tr", {
      class: row.selected ? "selected" : "", "data-row": row.row,
      onclick: event => act({ ...target, do: "select", row: row.row,
                              value: event.ctrlKey ? "1" : "0" }) }, cells);
  });
  const more = view.more ? [element("div", { class: "more",
                                             text: `and ${view.more} more rows`})] : [];
  return element("div", { class: "view tree" }, [
    element("table", {}, [element("thead", {}, [header]), element("tbody", {}, rows)]),
    ...more,
    element("div", { class: "plan" }, kPlanChanges.map(([name, text]) =>
      element("button", { text, "data-plan": name,
                          onclick: () => act({ ...target, do: "apply", value: name }) }))),
    // The popup menu's commands the selection offers now; their questions come as the
    // program's own.
    element("div", { class: "commands" }, (view.commands || []).map(([name, text]) =>
      element("button", { text, "data-command": name,
                          onclick: () => act({ ...target, do: "command", value: name }) })))]);
}

function drawWindows(windows) {
  const entries = typedEntries();
  document.getElementById("windows").replaceChildren(...windows.map(window => {
    const client = element("div", { class: "client" });
    client.style.width = window.w + "px";
    client.style.height = window.h + "px";
    for (const control of window.controls) {
      const node = controlOf(window, control);
      node.dataset.key = window.id + ":" + control.id;
      Object.assign(node.style, { left: control.x + "px", top: control.y + "px",
                                  width: control.w + "px", minHeight: control.h + "px" });
      client.append(node);
    }
    if (window.view && window.view.kind === "tree") {
      const tree = drawTree(window, window.view);
      Object.assign(tree.style, { left: window.view.x + "px", top: window.view.y + "px",
                                  width: window.view.w + "px", height: window.view.h + "px" });
      client.append(tree);
    }
    return element("div", { class: "window", "data-window": window.name }, [
      element("div", { class: "caption", text: window.caption }), client]);
  }));
  restoreEntries(entries);
}

function draw(state) {
  drawQuestions(state.questions || []);
  drawWindows(state.windows || []);
  drawScheduler((state.panels || {}).scheduler);
}

const connection = document.getElementById("connection");
const events = new EventSource("events");
events.onopen = () => { connection.textContent = "connected"; connection.className = "online"; };
events.onerror = () => { connection.textContent = "not connected"; connection.className = "offline"; };
events.onmessage = message => draw(JSON.parse(message.data));
