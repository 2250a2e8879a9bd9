import { describe, expect, it } from "vitest";
import { IpcError } from "../../ipc/transport";
import { askPasswordUntilRight, kPasswordTries, wrongPasswordMessage } from "./passwordRetry";

// A prompt that answers from a list and records the messages it showed.
function scriptedPrompt(script: (string | null)[]) {
  const answers = [...script];
  const shown: string[] = [];
  const ask = async (message: string) => {
    shown.push(message);
    return answers.shift() ?? null;
  };
  return { ask, shown };
}

const wrong = () => new IpcError("password", "Decryption failed: Invalid password");
// Opens only with "right"; counts the tries.
function lock() {
  const tried: string[] = [];
  const attempt = async (password: string) => {
    tried.push(password);
    if (password !== "right") throw wrong();
    return "opened";
  };
  return { attempt, tried };
}

describe("askPasswordUntilRight", () => {
  it("asks again after a wrong password, saying so, and opens with the right one", async () => {
    const { ask, shown } = scriptedPrompt(["typo", "right"]);
    const { attempt, tried } = lock();
    expect(await askPasswordUntilRight(ask, attempt, "Enter password:")).toBe("opened");
    expect(tried).toEqual(["typo", "right"]);
    expect(shown).toEqual(["Enter password:", wrongPasswordMessage(kPasswordTries - 1)]);
  });

  it("gives the back end's refusal after the last wrong try, and asks no more", async () => {
    const { ask, shown } = scriptedPrompt(["a", "b", "c", "right"]);
    const { attempt, tried } = lock();
    await expect(askPasswordUntilRight(ask, attempt, "Enter password:")).rejects.toThrow("Invalid password");
    expect(tried).toEqual(["a", "b", "c"]);
    expect(shown.slice(1)).toEqual([wrongPasswordMessage(2), wrongPasswordMessage(1)]);
    expect(wrongPasswordMessage(1)).toContain("1 try left");
  });

  it("ends quietly on a cancel, also after a wrong password", async () => {
    for (const answers of [[null], ["typo", null]]) {
      const { attempt, tried } = lock();
      expect(await askPasswordUntilRight(scriptedPrompt(answers).ask, attempt, "Enter password:")).toBeNull();
      expect(tried.length).toBe(answers.length - 1);
    }
  });

  it("does not ask again when the file fails for another reason", async () => {
    const { ask, shown } = scriptedPrompt(["x", "right"]);
    const damaged = async () => {
      throw new IpcError("damaged", "This PDF has no pages or its page tree is corrupted after decryption.");
    };
    await expect(askPasswordUntilRight(ask, damaged, "Enter password:")).rejects.toThrow("no pages");
    expect(shown.length).toBe(1);
  });
});
