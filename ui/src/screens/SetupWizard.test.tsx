import { act, createEvent, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../test/fakeBridge";

const bridge = makeFakeBridge();
vi.mock("../bridge", () => bridge);

const { SetupWizard } = await import("./SetupWizard");
const { RecoveryPdfButton } = await import("./SetupRecoveryPdf");

const GOOD = "Kq7#mZ2$wLp9!vRt";
const KEY = "ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-2345-6789";

async function settle() {
  for (let i = 0; i < 3; i++) await act(async () => {});
}

const pwdField = () => screen.getByPlaceholderText("Mot de passe maître");
const confirmField = () => screen.getByPlaceholderText("Confirmer le mot de passe");
const button = (name: string) => screen.getByRole("button", { name });
const keyField = () => screen.getByPlaceholderText("XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX") as HTMLInputElement;

function type(el: HTMLElement, value: string) {
  fireEvent.change(el, { target: { value } });
}

async function toKeyStep() {
  type(pwdField(), GOOD);
  type(confirmField(), GOOD);
  fireEvent.click(button("Continuer"));
  await settle();
}

async function toConfirmStep() {
  await toKeyStep();
  fireEvent.click(screen.getByLabelText("J'ai conservé ma clé de récupération en lieu sûr."));
  fireEvent.click(button("Continuer"));
}

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.on("setup_begin", KEY);
  bridge.on("setup_confirm", null);
});

describe("password step", () => {
  it("an empty password shows an empty meter, no label and every rule unmet", () => {
    const { container } = render(<SetupWizard onDone={() => {}} />);
    expect(screen.getByTestId("meter-bar").style.width).toBe("0%");
    expect(screen.getByText("Force : —")).toBeInTheDocument();
    const items = container.querySelectorAll(".checks li");
    expect(items).toHaveLength(6);
    expect(container.querySelectorAll(".checks li.ok")).toHaveLength(0);
    expect(button("Continuer")).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Annuler" })).toBeNull();
    expect(pwdField()).toHaveFocus();
  });

  it.each([
    ["a common word inside", "Xx9!abcdefYYzz", "Xx9!abcdefYYzz", "Faible"],
    ["confirmation differs in case", GOOD, GOOD.toLowerCase(), "Excellent"],
  ])("%s keeps Continuer disabled", (_n, pwd, confirm, label) => {
    render(<SetupWizard onDone={() => {}} />);
    type(pwdField(), pwd);
    type(confirmField(), confirm);
    expect(screen.getByText(`Force : ${label}`)).toBeInTheDocument();
    expect(button("Continuer")).toBeDisabled();
  });

  it("shows the mismatch line only for a non-empty, different confirmation", () => {
    render(<SetupWizard onDone={() => {}} />);
    type(pwdField(), GOOD);
    expect(screen.queryByText("Les deux mots de passe ne correspondent pas.")).toBeNull();
    type(confirmField(), "x");
    expect(screen.getByText("Les deux mots de passe ne correspondent pas.")).toBeInTheDocument();
  });

  it("shows the core's refusal and keeps both fields", async () => {
    bridge.fail("setup_begin", new Error("Un coffre existe déjà."));
    render(<SetupWizard onDone={() => {}} />);
    type(pwdField(), GOOD);
    type(confirmField(), GOOD);
    fireEvent.click(button("Continuer"));
    await settle();
    expect(screen.getByText("Un coffre existe déjà.")).toHaveClass("error");
    expect(pwdField()).toHaveValue(GOOD);
    expect(confirmField()).toHaveValue(GOOD);
    expect(bridge.calls).toEqual([{ cmd: "setup_begin", args: { password: GOOD, second: false } }]);
  });

  it("is busy once while keys are generated", async () => {
    const held = bridge.hold("setup_begin");
    render(<SetupWizard onDone={() => {}} />);
    type(pwdField(), GOOD);
    type(confirmField(), GOOD);
    fireEvent.click(button("Continuer"));
    expect(button("Génération des clés…")).toBeDisabled();
    held.resolve(KEY);
    await settle();
    expect(screen.getByTestId("recovery-key")).toHaveTextContent(KEY);
  });
});

describe("key step", () => {
  it("needs the checkbox, copies the key and shows export failures", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    bridge.fail("export_recovery_pdf", "Accès refusé");
    render(<SetupWizard onDone={() => {}} />);
    await toKeyStep();
    expect(screen.queryByRole("button", { name: "Annuler" })).toBeNull();
    expect(button("Continuer")).toBeDisabled();
    fireEvent.click(button("Copier"));
    await settle();
    expect(writeText).toHaveBeenCalledWith(KEY);
    expect(button("Copiée ✓")).toBeInTheDocument();
    fireEvent.click(button("Exporter en PDF"));
    await settle();
    expect(screen.getByText("Accès refusé")).toHaveClass("error");
    bridge.on("export_recovery_pdf", "/home/u/cle.pdf");
    fireEvent.click(button("Exporter en PDF"));
    await settle();
    expect(screen.queryByText("Accès refusé")).toBeNull();
  });

  it("a failed copy leaves the button as it was", async () => {
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: () => Promise.reject(new Error("denied")) },
      configurable: true,
    });
    render(<SetupWizard onDone={() => {}} />);
    await toKeyStep();
    fireEvent.click(button("Copier"));
    await settle();
    expect(button("Copier")).toBeInTheDocument();
  });
});

describe("confirm step", () => {
  it("normalises the typed key, refuses a paste and needs 32 characters", async () => {
    render(<SetupWizard onDone={() => {}} />);
    await toConfirmStep();
    expect(keyField()).toHaveFocus();
    type(keyField(), "abcd efgh-jkmn\tpqrs");
    expect(keyField().value).toBe("ABCDEFGH-JKMNPQRS");
    const paste = createEvent.paste(keyField());
    fireEvent(keyField(), paste);
    expect(paste.defaultPrevented).toBe(true);
    type(keyField(), KEY.slice(0, -1));
    expect(button("Terminer")).toBeDisabled();
    type(keyField(), KEY);
    expect(button("Terminer")).toBeEnabled();
  });

  it("a wrong key shows the core's text, then the right key finishes", async () => {
    const onDone = vi.fn();
    render(<SetupWizard onDone={onDone} />);
    await toConfirmStep();
    bridge.fail("setup_confirm", "La clé saisie ne correspond pas. Vérifiez chaque groupe de caractères.");
    type(keyField(), KEY.replace("A", "B"));
    fireEvent.click(button("Terminer"));
    await settle();
    expect(screen.getByText(/La clé saisie ne correspond pas/)).toBeInTheDocument();
    expect(keyField().value).toBe(KEY.replace("A", "B"));
    expect(onDone).not.toHaveBeenCalled();

    bridge.on("setup_confirm", null);
    type(keyField(), KEY);
    fireEvent.click(button("Terminer"));
    await settle();
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem("qm-vault-created")).toBe("1");
    expect(bridge.calls.at(-1)).toEqual({
      cmd: "setup_confirm",
      args: { recovery: KEY, pin: null, remember: false },
    });
  });

  it("Retour keeps the key, the copy mark and the checkbox", async () => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.resolve() }, configurable: true });
    render(<SetupWizard onDone={() => {}} />);
    await toKeyStep();
    fireEvent.click(button("Copier"));
    await settle();
    fireEvent.click(screen.getByLabelText("J'ai conservé ma clé de récupération en lieu sûr."));
    fireEvent.click(button("Continuer"));
    type(keyField(), "ABCD");
    fireEvent.click(button("Retour"));
    expect(screen.getByTestId("recovery-key")).toHaveTextContent(KEY);
    expect(button("Copiée ✓")).toBeInTheDocument();
    expect(screen.getByLabelText("J'ai conservé ma clé de récupération en lieu sûr.")).toBeChecked();
    fireEvent.click(button("Continuer"));
    expect(keyField().value).toBe("ABCD");
  });
});

describe("the focus follows the steps", () => {
  const keyHeading = () => screen.getByRole("heading", { name: "Votre clé de récupération" });

  it.each([false, true])("the key step takes the focus from the password field it replaced (second vault: %s)", async (second) => {
    render(<SetupWizard onDone={() => {}} second={second} onCancel={second ? () => {} : undefined} />);
    type(pwdField(), GOOD);
    type(confirmField(), GOOD);
    pwdField().focus();
    fireEvent.submit((pwdField() as HTMLInputElement).form!);
    await settle();
    expect(keyHeading()).toHaveFocus();
  });

  it("Retour gives the focus to the key step's heading, which Tab alone does not stop on", async () => {
    render(<SetupWizard onDone={() => {}} />);
    await toConfirmStep();
    button("Retour").focus();
    fireEvent.click(button("Retour"));
    expect(keyHeading()).toHaveFocus();
    expect(keyHeading().tabIndex).toBe(-1);
  });
});

describe("Enter submits each step as its primary button does", () => {
  const enter = (field: HTMLElement) => fireEvent.submit((field as HTMLInputElement).form!);

  it("password step: only once both fields pass", async () => {
    render(<SetupWizard onDone={() => {}} />);
    type(pwdField(), GOOD);
    type(confirmField(), GOOD.slice(0, -1));
    enter(confirmField());
    await settle();
    expect(bridge.calls).toEqual([]);
    type(confirmField(), GOOD);
    enter(confirmField());
    await settle();
    expect(bridge.calls).toEqual([{ cmd: "setup_begin", args: { password: GOOD, second: false } }]);
    expect(screen.getByTestId("recovery-key")).toHaveTextContent(KEY);
  });

  it("key step: only once the key is said to be kept", async () => {
    render(<SetupWizard onDone={() => {}} />);
    await toKeyStep();
    const kept = screen.getByLabelText("J'ai conservé ma clé de récupération en lieu sûr.");
    enter(kept);
    expect(screen.getByTestId("recovery-key")).toBeInTheDocument();
    fireEvent.click(kept);
    enter(kept);
    expect(keyField()).toBeInTheDocument();
  });

  it("confirm step: only with a whole key, then finishes", async () => {
    const onDone = vi.fn();
    render(<SetupWizard onDone={onDone} />);
    await toConfirmStep();
    type(keyField(), KEY.slice(0, 10));
    enter(keyField());
    await settle();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["setup_begin"]);
    type(keyField(), KEY);
    enter(keyField());
    await settle();
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});

describe("the recovery key card", () => {
  it("lets a line break only between groups and copies as the plain key", async () => {
    render(<SetupWizard onDone={() => {}} />);
    await toKeyStep();
    const card = screen.getByTestId("recovery-key");
    expect(card.textContent).toBe(KEY);
    expect([...card.querySelectorAll(".key-group")].map((g) => g.textContent)).toEqual(
      KEY.split("-").map((g, i, all) => (i < all.length - 1 ? `${g}-` : g)),
    );
    expect(card.querySelectorAll("wbr")).toHaveLength(7);
  });
});

describe("second vault", () => {
  it("offers Annuler on the password step", () => {
    const onCancel = vi.fn();
    const { container } = render(<SetupWizard second onDone={() => {}} onCancel={onCancel} />);
    expect(container.firstElementChild).toHaveClass("overlay");
    expect(screen.getByText("Créer le second coffre")).toBeInTheDocument();
    fireEvent.click(button("Annuler"));
    expect(onCancel).toHaveBeenCalled();
  });

  it("Escape cancels on the password step only; once the key is shown it does nothing", async () => {
    const onCancel = vi.fn();
    render(<SetupWizard second onDone={() => {}} onCancel={onCancel} />);
    expect(pwdField()).toHaveFocus();
    fireEvent.keyDown(pwdField(), { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    await toKeyStep();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("recovery-key")).toBeInTheDocument();
    const card = screen.getByTestId("recovery-key").closest("form")!;
    for (let i = 0; i < 6; i++) fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab" });
    expect(card.contains(document.activeElement)).toBe(true);
  });

  it("keeps only PIN digits, needs none or six, and sends PIN and remember", async () => {
    render(<SetupWizard second onDone={() => {}} />);
    await toConfirmStep();
    expect(bridge.calls[0]).toEqual({ cmd: "setup_begin", args: { password: GOOD, second: true } });
    const pin = screen.getByPlaceholderText("Code PIN à 6 chiffres (différent de celui de ce coffre)");
    type(keyField(), KEY);
    expect(button("Terminer")).toBeEnabled();
    type(pin, "12a3");
    expect(pin).toHaveValue("123");
    expect(button("Terminer")).toBeDisabled();
    type(pin, "1357902");
    expect(pin).toHaveValue("135790");
    expect(button("Terminer")).toBeEnabled();
    fireEvent.click(screen.getByLabelText(/Mémoriser dans ce coffre/));
    fireEvent.click(button("Terminer"));
    await settle();
    expect(bridge.calls.at(-1)).toEqual({
      cmd: "setup_confirm",
      args: { recovery: KEY, pin: "135790", remember: true },
    });
  });
});

describe("RecoveryPdfButton", () => {
  it.each([
    ["a saved document", () => bridge.on("export_recovery_pdf", "/home/u/Q.pdf"),
      [["PDF enregistré : /home/u/Q.pdf. Rangez-le hors de cet ordinateur (clé USB, impression)."]]],
    ["a cancelled dialog", () => bridge.on("export_recovery_pdf", null), []],
    ["a failure", () => bridge.fail("export_recovery_pdf", new Error("Aucune clé de récupération à exporter (elle n'est affichée qu'à sa création).")),
      [["Aucune clé de récupération à exporter (elle n'est affichée qu'à sa création).", true]]],
  ] as const)("reports %s and is usable again", async (_n, answer, toasts) => {
    answer();
    const toast = vi.fn();
    render(<RecoveryPdfButton toast={toast} />);
    fireEvent.click(button("Exporter en PDF"));
    expect(button("Export…")).toBeDisabled();
    await settle();
    expect(toast.mock.calls).toEqual(toasts);
    expect(button("Exporter en PDF")).toBeEnabled();
  });
});
