import { describe, expect, it } from "vitest";
import { baseName, errorText } from "./text";

describe("errorText", () => {
  it.each([
    ["a French text unchanged", "Mot de passe incorrect.", "Mot de passe incorrect."],
    ["an error object's message", new Error("Code incorrect."), "Code incorrect."],
    ["a number's digits", 42, "42"],
    ["null", null, "null"],
    ["an object with a message", { message: "Aucun coffre." }, "Aucun coffre."],
  ])("%s", (_name, input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});

describe("baseName", () => {
  it.each([
    ["C:\\Users\\anne\\Documents\\rapport.pdf", "rapport.pdf"],
    ["/home/anne/notes.txt", "notes.txt"],
    ["C:\\Users\\anne/mixed\\photo.jpg", "photo.jpg"],
    ["C:\\Users\\anne\\Documents\\", "C:\\Users\\anne\\Documents\\"],
    ["/home/anne/", "/home/anne/"],
    ["fichier", "fichier"],
    ["", ""],
  ])("%j -> %j", (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });
});
