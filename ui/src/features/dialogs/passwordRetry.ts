// Asking for a document's password until it opens: a mistyped password
// asks again, saying so, instead of ending the open. After the last try the
// back end's refusal is passed on, for the caller to report.
import { errorCode } from "../../lib/format";

// How many passwords an open asks for before it gives up.
export const kPasswordTries = 3;

export function wrongPasswordMessage(triesLeft: number): string {
  return `Wrong password, try again (${triesLeft} ${triesLeft === 1 ? "try" : "tries"} left). Enter password:`;
}

// `ask` shows the prompt with a message and gives the typed password, or
// null when cancelled; `attempt` tries one password. Gives what `attempt`
// gave, or null when the user cancelled. Any failure other than a wrong
// password ends at once.
export async function askPasswordUntilRight<T>(
  ask: (message: string) => Promise<string | null>,
  attempt: (password: string) => Promise<T>,
  firstMessage: string,
  tries: number = kPasswordTries,
): Promise<T | null> {
  let message = firstMessage;
  for (let tried = 1; ; tried++) {
    const password = await ask(message);
    if (password === null) return null;
    try {
      return await attempt(password);
    } catch (e) {
      if (errorCode(e) !== "password" || tried >= tries) throw e;
      message = wrongPasswordMessage(tries - tried);
    }
  }
}
