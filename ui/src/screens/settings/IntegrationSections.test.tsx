import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { makeFakeBridge } from "../../test/fakeBridge";

const bridge = makeFakeBridge();
vi.mock("../../bridge", () => bridge);

const { ExplorerSection, HelloSection, TotpSection, useSecurityState, groupSecret, qrDataAddress } = await import(
  "./IntegrationSections"
);

async function settle() {
  for (let i = 0; i < 8; i++) await act(async () => {});
}

const toast = vi.fn();
const writeText = vi.fn(async (_t: string) => {});
Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });

// What the settings dialog does with these sections: holds the state, reads it once.
function Host() {
  const sec = useSecurityState(toast);
  useEffect(() => {
    sec.reloadSecurityState().catch(() => {});
  }, []);
  return (
    <div data-codes-on-show={String(sec.codesOnShow)}>
      <ExplorerSection sec={sec} />
      <HelloSection sec={sec} />
      <TotpSection sec={sec} />
    </div>
  );
}

async function show() {
  render(<Host />);
  await settle();
}

const section = (title: string) => screen.getByRole("heading", { name: title }).closest("section") as HTMLElement;
const explorer = () => within(section("Intégration au gestionnaire de fichiers"));
const hello = () => within(section("Vérification du compte"));
const totp = () => within(section("Double authentification (TOTP)"));
const cmds = () => bridge.calls.map((c) => c.cmd);
const argsOf = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const SECRET = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
const CODES = ["a1b2-c3d4", "e5f6-a7b8", "c9d0-e1f2", "a3b4-c5d6", "e7f8-a9b0", "c1d2-e3f4", "a5b6-c7d8", "e9f0-a1b2", "c3d4-e5f6", "a7b8-c9d0"];

let shellOn: boolean;
let helloState: { availability: string; enabled: boolean };
let totpState: { enabled: boolean; backupLeft: number };

beforeEach(() => {
  bridge.calls.length = 0;
  toast.mockReset();
  writeText.mockClear();
  shellOn = false;
  helloState = { availability: "available", enabled: false };
  totpState = { enabled: false, backupLeft: 0 };
  bridge.on("shell_status", () => shellOn);
  bridge.on("shell_register", () => ((shellOn = true), null));
  bridge.on("shell_unregister", () => ((shellOn = false), null));
  bridge.on("hello_status", () => helloState);
  bridge.on("hello_set", (a: Record<string, unknown>) => ((helloState = { ...helloState, enabled: a.enabled as boolean }), null));
  bridge.on("totp_status", () => totpState);
  bridge.on("totp_setup", { secret: SECRET, uri: "otpauth://totp/Quillmere?secret=" + SECRET, qrSvg: '<svg a="1">é</svg>' });
  bridge.on("totp_setup_cancel", null);
  bridge.on("totp_enable", (a: Record<string, unknown>) => {
    if (a.code !== "123456") throw "Code incorrect. Vérifiez l'heure de votre téléphone et réessayez.";
    totpState = { enabled: true, backupLeft: 10 };
    return CODES;
  });
  bridge.on("totp_disable", () => ((totpState = { enabled: false, backupLeft: 0 }), null));
});

describe("security state", () => {
  it("reads the three states in order", async () => {
    await show();
    expect(cmds()).toEqual(["shell_status", "hello_status", "totp_status"]);
  });

  it("a refused file-manager state ends the reading there", async () => {
    bridge.fail("shell_status", "non");
    await show();
    expect(cmds()).toEqual(["shell_status"]);
    expect(explorer().getByText("…")).toBeInTheDocument();
  });

  it("refused presence and TOTP states leave both sections in their unknown state", async () => {
    bridge.fail("hello_status", "non");
    bridge.fail("totp_status", "non");
    await show();
    expect(hello().getByText("Désactivé")).toBeInTheDocument();
    expect(document.querySelector(".ss-callout")).toBeNull();
    fireEvent.change(hello().getByLabelText("Mot de passe maître pour la vérification du compte"), { target: { value: "pw" } });
    expect(hello().getByRole("button", { name: "Activer" })).toBeDisabled();
    expect(totp().getByRole("button", { name: "Configurer" })).toBeEnabled();
  });
});

describe("file-manager entries", () => {
  it.each([
    [false, "Désactivée", "Activer", "shell_register", "Intégration activée.", "Activée"],
    [true, "Activée", "Désactiver", "shell_unregister", "Intégration retirée.", "Désactivée"],
  ])("registered %s: badge %s, button %s runs %s", async (on, badge, label, cmd, done, after) => {
    shellOn = on;
    await show();
    expect(explorer().getByText(badge)).toHaveClass(on ? "tone-ok" : "tone-ko");
    fireEvent.click(explorer().getByRole("button", { name: label }));
    await settle();
    expect(cmds()).toContain(cmd);
    expect(toast).toHaveBeenCalledWith(done);
    expect(explorer().getByText(after)).toBeInTheDocument();
  });

  it("shows the unknown badge until the state is known", async () => {
    bridge.hold("shell_status");
    await show();
    expect(explorer().getByText("…")).toBeInTheDocument();
  });

  it("a refusal shows the core's text and reads nothing again", async () => {
    bridge.fail("shell_register", "Écriture impossible : ~/.local/share/kio");
    await show();
    fireEvent.click(explorer().getByRole("button", { name: "Activer" }));
    await settle();
    expect(toast).toHaveBeenCalledWith("Écriture impossible : ~/.local/share/kio", true);
    expect(cmds().filter((c) => c === "shell_status")).toHaveLength(1);
    expect(explorer().getByRole("button", { name: "Activer" })).toBeEnabled();
  });
});

describe("presence step", () => {
  it.each([
    ["available", null, true],
    ["not_configured", "Vérification du compte non configurée : le service d'authentification PAM « login » manque sur ce système.", false],
    ["unavailable", "Vérification du compte indisponible : la fenêtre qui demande le mot de passe du compte ne peut pas s'ouvrir ici.", false],
  ])("availability %s", async (availability, warning, canEnable) => {
    helloState = { availability, enabled: false };
    await show();
    expect(document.querySelector(".ss-callout.tone-warning")?.textContent ?? null).toBe(warning);
    const activate = hello().getByRole("button", { name: "Activer" });
    expect(activate).toBeDisabled();
    fireEvent.change(hello().getByLabelText("Mot de passe maître pour la vérification du compte"), { target: { value: "pw" } });
    expect(activate.hasAttribute("disabled")).toBe(!canEnable);
  });

  it("switching on empties the password before the answer; a refusal leaves it empty", async () => {
    await show();
    const field = hello().getByLabelText("Mot de passe maître pour la vérification du compte");
    fireEvent.change(field, { target: { value: "Sentier-83" } });
    const held = bridge.hold("hello_set");
    fireEvent.click(hello().getByRole("button", { name: "Activer" }));
    await settle();
    expect(field).toHaveValue("");
    expect(argsOf("hello_set")).toEqual([{ enabled: true, password: "Sentier-83" }]);
    held.reject("Mot de passe incorrect.");
    await settle();
    expect(toast).toHaveBeenCalledWith("Mot de passe incorrect.", true);
    expect(field).toHaveValue("");
  });

  it("switching on succeeds and shows the new state", async () => {
    await show();
    fireEvent.change(hello().getByLabelText("Mot de passe maître pour la vérification du compte"), { target: { value: "pw" } });
    fireEvent.click(hello().getByRole("button", { name: "Activer" }));
    await settle();
    expect(toast).toHaveBeenCalledWith("Vérification du compte activée.");
    expect(hello().getByText("Activé")).toHaveClass("tone-ok");
  });

  it("switching off asks first; cancelling keeps the password, confirming sends it", async () => {
    helloState = { availability: "available", enabled: true };
    await show();
    const field = hello().getByLabelText("Mot de passe maître pour la vérification du compte");
    const off = hello().getByRole("button", { name: "Désactiver" });
    expect(off).toBeDisabled();
    fireEvent.change(field, { target: { value: "pw" } });
    fireEvent.click(off);
    expect(screen.getByText("Cette étape ne sera plus demandée au déverrouillage.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(screen.queryByText("Désactiver la vérification du compte ?")).toBeNull();
    expect(field).toHaveValue("pw");
    expect(argsOf("hello_set")).toEqual([]);

    fireEvent.click(off);
    const dialog = screen.getByRole("alertdialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Désactiver" }));
    await settle();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(argsOf("hello_set")).toEqual([{ enabled: false, password: "pw" }]);
    expect(field).toHaveValue("");
    expect(toast).toHaveBeenCalledWith("Vérification du compte désactivée.");
  });
});

describe("TOTP", () => {
  async function enrol() {
    await show();
    fireEvent.click(totp().getByRole("button", { name: "Configurer" }));
    await settle();
  }
  const codeField = () => totp().getByRole("textbox", { name: "Code à 6 chiffres" });

  it("groups the secret by four and encodes the QR image as one address component", () => {
    expect(groupSecret(SECRET)).toBe("JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP");
    expect(groupSecret("ABCDEF")).toBe("ABCD EF");
    expect(qrDataAddress("<svg a='1'>é (x)</svg>")).toBe("data:image/svg+xml;utf8,%3Csvg%20a%3D'1'%3E%C3%A9%20(x)%3C%2Fsvg%3E");
  });

  it("shows the enrolment with its QR, secret and code field; a click on the secret copies it whole", async () => {
    await enrol();
    expect(totp().getByAltText("QR code")).toHaveAttribute("src", qrDataAddress('<svg a="1">é</svg>'));
    expect(codeField()).toHaveFocus();
    fireEvent.click(totp().getByText(groupSecret(SECRET)));
    await settle();
    expect(writeText).toHaveBeenCalledWith(SECRET);
    expect(toast).toHaveBeenCalledWith("Clé copiée");
  });

  it("keeps only six digits in the code field and enables the check at six", async () => {
    await enrol();
    const verify = totp().getByRole("button", { name: "Vérifier et activer" });
    for (const [typed, kept] of [
      ["12a3", "123"],
      ["12 34-56", "123456"],
      ["12345678", "123456"],
    ]) {
      fireEvent.change(codeField(), { target: { value: typed } });
      expect(codeField()).toHaveValue(kept);
    }
    expect(verify).toBeEnabled();
    fireEvent.change(codeField(), { target: { value: "12345" } });
    expect(verify).toBeDisabled();
  });

  it("a wrong code keeps the enrolment and empties the field", async () => {
    await enrol();
    fireEvent.change(codeField(), { target: { value: "654321" } });
    fireEvent.click(totp().getByRole("button", { name: "Vérifier et activer" }));
    await settle();
    expect(toast).toHaveBeenCalledWith("Code incorrect. Vérifiez l'heure de votre téléphone et réessayez.", true);
    expect(totp().getByAltText("QR code")).toBeInTheDocument();
    expect(codeField()).toHaveValue("");
  });

  it("the right code shows the backup codes once; they hold the dialog until noted", async () => {
    await enrol();
    fireEvent.change(codeField(), { target: { value: "123456" } });
    fireEvent.submit(codeField().closest("form")!);
    await settle();
    expect(argsOf("totp_enable")).toEqual([{ code: "123456" }]);
    expect(toast).toHaveBeenCalledWith("Double authentification activée");
    const grid = document.querySelector(".backup-grid")!;
    expect([...grid.children].map((c) => c.textContent)).toEqual(CODES);
    expect(document.querySelector("[data-codes-on-show]")).toHaveAttribute("data-codes-on-show", "true");

    fireEvent.click(totp().getByRole("button", { name: "Copier" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(CODES.join("\n"));
    expect(toast).toHaveBeenCalledWith("Codes copiés");

    fireEvent.click(totp().getByRole("button", { name: "C'est noté" }));
    expect(document.querySelector(".backup-grid")).toBeNull();
    expect(totp().getByText("Activée · 10 code(s) de secours")).toHaveClass("tone-ok");
    expect(document.querySelector("[data-codes-on-show]")).toHaveAttribute("data-codes-on-show", "false");
  });

  it("a clipboard that refuses shows an error, never the copied message", async () => {
    writeText.mockRejectedValueOnce(new Error("Accès au presse-papiers refusé."));
    await enrol();
    fireEvent.click(totp().getByText(groupSecret(SECRET)));
    await settle();
    expect(toast).toHaveBeenCalledWith("Accès au presse-papiers refusé.", true);
    expect(toast).not.toHaveBeenCalledWith("Clé copiée");
  });

  it("a refused set-up shows its text and stays on Configurer", async () => {
    bridge.fail("totp_setup", "Coffre verrouillé.");
    await enrol();
    expect(toast).toHaveBeenCalledWith("Coffre verrouillé.", true);
    expect(totp().getByRole("button", { name: "Configurer" })).toBeEnabled();
  });

  it("Annuler drops the enrolment at once, even while a check runs, and ignores a refusal", async () => {
    bridge.fail("totp_setup_cancel", "non");
    await enrol();
    fireEvent.change(codeField(), { target: { value: "123456" } });
    bridge.hold("totp_enable");
    fireEvent.click(totp().getByRole("button", { name: "Vérifier et activer" }));
    await settle();
    // One action at a time: everything that calls the core waits, except Annuler.
    expect(totp().getByRole("button", { name: "Vérifier et activer" })).toBeDisabled();
    expect(explorer().getByRole("button", { name: "Activer" })).toBeDisabled();
    const cancel = totp().getByRole("button", { name: "Annuler" });
    expect(cancel).toBeEnabled();
    fireEvent.click(cancel);
    await settle();
    expect(totp().queryByAltText("QR code")).toBeNull();
    expect(cmds()).toContain("totp_setup_cancel");
    expect(toast).not.toHaveBeenCalledWith("non", true);
  });

  describe("switching off", () => {
    beforeEach(() => {
      totpState = { enabled: true, backupLeft: 7 };
    });
    const password = () => totp().getByLabelText("Mot de passe maître pour la double authentification");
    const code = () => totp().getByRole("textbox", { name: "Code actuel (6 chiffres)" });
    const off = () => totp().getByRole("button", { name: "Désactiver" });

    it.each([
      ["", "", false],
      ["pw", "12345", false],
      ["", "123456", false],
      ["pw", "123456", true],
    ])("password %j and code %j: button enabled %s", async (pw, c, enabled) => {
      await show();
      expect(totp().getByText("Activée · 7 code(s) de secours")).toBeInTheDocument();
      fireEvent.change(password(), { target: { value: pw } });
      fireEvent.change(code(), { target: { value: c } });
      expect(off().hasAttribute("disabled")).toBe(!enabled);
    });

    it.each([
      ["refused", "Code incorrect : saisissez le code actuel de votre application (les codes de secours ne sont pas acceptés ici).", true],
      ["accepted", "Double authentification désactivée", false],
    ])("%s: the text shows and both fields are emptied", async (_what, text, err) => {
      if (err) bridge.fail("totp_disable", text);
      await show();
      fireEvent.change(password(), { target: { value: "pw" } });
      fireEvent.change(code(), { target: { value: "111111" } });
      fireEvent.click(off());
      await settle();
      expect(argsOf("totp_disable")).toEqual([{ code: "111111", password: "pw" }]);
      expect(toast).toHaveBeenCalledWith(text, ...(err ? [true] : []));
      if (err) {
        expect(password()).toHaveValue("");
        expect(code()).toHaveValue("");
      } else {
        expect(totp().getByRole("button", { name: "Configurer" })).toBeInTheDocument();
      }
    });
  });
});
