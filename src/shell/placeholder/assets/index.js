// Stand-in page used only while the real interface in ui/ cannot be built.
const qm = () => window.webkit.messageHandlers.qm;
const handlers = new Map();
window.__qmDispatch = (event, payload) => {
  for (const h of handlers.get(event) ?? []) h({ event, payload });
};
const invoke = (cmd, args = {}) => qm().postMessage({ type: "invoke", cmd, args });
const listen = async (event, handler) => {
  if (!handlers.has(event)) handlers.set(event, new Set());
  handlers.get(event).add(handler);
  await qm().postMessage({ type: "listen", event });
  return () => handlers.get(event).delete(handler);
};

const root = document.getElementById("root");
const show = (status) => {
  root.replaceChildren();
  const el = document.createElement("div");
  if (!status) {
    el.className = "lockscreen";
    el.setAttribute("aria-busy", "true");
  } else {
    el.className = "lockscreen";
    el.dataset.testid = status.initialized ? "unlock-screen" : "setup-wizard";
  }
  root.append(el);
};
const read = () => invoke("status").then(show, () => {});
show(null);
read();
listen("qm-locked", read);
