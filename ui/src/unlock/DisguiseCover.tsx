import { useRef } from "react";

export interface DisguisePreset {
  letter: string;
  title: string;
  text: string | null;
}

export const DISGUISE_PRESETS: Record<string, DisguisePreset> = {
  calculator: { letter: "C", title: "Calculatrice", text: null },
  notes: { letter: "N", title: "Bloc-notes", text: "Aucune note pour le moment." },
  updater: { letter: "U", title: "Mises à jour système", text: "Votre système est à jour." },
  helper: { letter: "A", title: "Assistant", text: "Prêt." },
};

export function presetFor(preset: string): DisguisePreset | undefined {
  return Object.hasOwn(DISGUISE_PRESETS, preset) ? DISGUISE_PRESETS[preset] : undefined;
}

const CALC_KEYS = ["7", "8", "9", "4", "5", "6", "1", "2", "3", "0", ".", "="];
const REVEAL_AFTER = 5;

export function DisguiseCover({ preset, onReveal }: { preset: string; onReveal: () => void }) {
  const clicks = useRef(0);
  const count = () => {
    clicks.current += 1;
    if (clicks.current >= REVEAL_AFTER) onReveal();
  };
  const options = (
    <button type="button" className="disguise-reveal link" title="Options" onClick={onReveal}>
      ···
    </button>
  );

  if (preset === "calculator") {
    return (
      <div className="disguise-cover disguise-calc disguise-morph" role="application" aria-label="Calculatrice">
        <div className="disguise-calc-display">0</div>
        <div className="disguise-calc-keys">
          {CALC_KEYS.map((k) => (
            <button type="button" key={k} className="disguise-calc-key" onClick={count}>
              {k}
            </button>
          ))}
        </div>
        {options}
      </div>
    );
  }

  // An unknown preset borrows the calculator's letter and title.
  const p = presetFor(preset) ?? DISGUISE_PRESETS.calculator;
  return (
    <div className="disguise-cover disguise-morph" role="application" aria-label={p.title}>
      <div className="logo" onClick={count}>
        {p.letter}
      </div>
      <h2>{p.title}</h2>
      <p className="muted disguise-text">
        {p.text ?? "Prêt."}
      </p>
      {options}
    </div>
  );
}
