import { describe, expect, it } from "vitest";
import { modelForProvider } from "./models";

describe("model of the chosen provider", () => {
  it.each([
    ["gemini", "gpt-4o-mini", "gemini-pro"],
    ["claude", "gpt-4o-mini", "claude-3-haiku-20240307"],
    ["openai", "claude-3-opus-20240229", "gpt-4o-mini"],
    ["openai", "", "gpt-4o-mini"],
    ["gemini", "gemini-1.5-flash", "gemini-1.5-flash"],
    ["claude", "claude-3-5-sonnet-20241022", "claude-3-5-sonnet-20241022"],
    ["gemini", "my-local-model", "my-local-model"],
  ])("%s with %j stored gives %j", (provider, stored, shown) => {
    expect(modelForProvider(provider, stored)).toBe(shown);
  });
});
