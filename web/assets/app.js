// Stand-in for the application's page code: it asks the shell a few things through the command
// channel and shows the answers, and lists the shell's page events as they arrive.
const bridge = window.__BRIMLA__;

const checks = [
  { label: "Command channel", command: "app_info", args: {} },
  { label: "Settings", command: "app_settings", args: {} },
  { label: "Vault", command: "vault_status", args: {} },
  { label: "Install identity", command: "install_status", args: {} },
];

function row(label) {
  const tr = document.createElement("tr");
  const name = document.createElement("td");
  const answer = document.createElement("td");
  name.textContent = label;
  answer.className = "answer";
  answer.textContent = "…";
  tr.append(name, answer);
  document.querySelector("#checks tbody").append(tr);
  return answer;
}

function show(cell, ok, value) {
  cell.classList.add(ok ? "ok" : "err");
  cell.textContent = typeof value === "string" ? value : JSON.stringify(value);
}

// Marks when the shell's first answer reached the page; the start-up benchmark reads it.
function markAnswered() {
  if (performance.getEntriesByName("first-command-answered").length === 0) performance.mark("first-command-answered");
}

async function runChecks() {
  for (const check of checks) {
    const cell = row(check.label);
    if (!bridge) {
      show(cell, false, "no command bridge in this page");
      continue;
    }
    try {
      const value = await bridge.invoke(check.command, check.args);
      markAnswered();
      show(cell, true, value);
    } catch (error) {
      // An error text is an answer too: the channel reached the shell and it said no.
      markAnswered();
      show(cell, false, String(error));
    }
  }
  document.documentElement.dataset.checksDone = "true";
}

window.addEventListener("brimla-mac", (event) => {
  const detail = event.detail;
  if (!detail || typeof detail.type !== "string") return;
  const item = document.createElement("li");
  item.textContent = JSON.stringify(detail);
  document.querySelector("#events").append(item);
});

runChecks();
