const SIZE_UNITS = ["o", "Ko", "Mo", "Go", "To"] as const;

/** Byte count as French text: "1,5 Ko", "1 023 o" (narrow no-break space between groups). */
export function formatSize(bytes: number): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  // The unit is fixed before rounding, so 1048575 o reads "1 024 Ko", not "1 Mo".
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number = new Intl.NumberFormat("fr-FR", {
    maximumFractionDigits: unit === 0 ? 0 : 1,
    minimumFractionDigits: 0,
  }).format(value);
  return `${number} ${SIZE_UNITS[unit]}`;
}

const dateFormat = new Intl.DateTimeFormat("fr-FR", { dateStyle: "short", timeStyle: "short" });

/** Unix seconds as local French short date and time: "12/12/2026 14:05". */
export function formatDate(unixSeconds: number): string {
  return dateFormat.format(new Date(unixSeconds * 1000));
}
