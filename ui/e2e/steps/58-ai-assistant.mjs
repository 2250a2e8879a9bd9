// The AI Assistant against the loopback stand-in of the AI services that
// ui_e2e.sh starts (PARVELA_AI_STANDIN_DIR): with no key every action stops
// before a request; a saved key reads back as "✓ Set" and never as the key;
// then Summarizer, Chat over one page, Image Gen and Podcast.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, "..", "..", "..", "tests", "tools", "support", "ai_fixtures.py");
const kKey = "sk-e2e-very-secret-key";

export default async function (ctx) {
  const { bridge, page, work, step, check, fail, ribbonTab, ribbonButton, queueDialog, openCopy, actAndToast, kTimeout } = ctx;
  const standin = process.env.PARVELA_AI_STANDIN_DIR;
  if (!standin || !existsSync(path.join(standin, "port"))) fail("the AI stand-in is not running (ui_e2e.sh starts it)");
  const requestsFile = path.join(standin, "requests.jsonl");
  const requests = () =>
    existsSync(requestsFile)
      ? readFileSync(requestsFile, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
      : [];
  const dir = path.join(work, "ai");
  mkdirSync(dir, { recursive: true });
  execFileSync("/usr/bin/python3", [fixtures, dir], { stdio: "pipe" });

  await openCopy(bridge, page, path.join(dir, "pages.pdf"), "ai-pages.pdf");
  const dialog = page.getByRole("dialog", { name: "AI Assistant" });
  const openDialog = async () => {
    await ribbonTab(page, "AI");
    await ribbonButton(page, "AI Assistant").click();
    await dialog.waitFor({ timeout: kTimeout });
  };
  const closeDialog = async () => {
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached", timeout: kTimeout });
  };
  const tab = (name) => dialog.getByRole("tab", { name }).click();
  const noKey = "Please set your API key in Settings tab first.";

  step("ai: without a key every action stops before any request");
  await openDialog();
  check((await dialog.getByText("Powered by OpenAI").count()) === 1, "the header does not name OpenAI");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Generate Summary" }).click(), noKey);
  await tab("Chat");
  await dialog.getByLabel("Question").fill("Anything?");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Ask", exact: true }).click(), noKey);
  await tab("Image Gen");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Generate Image" }).click(), noKey);
  await tab("Podcast");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Generate Podcast Audio" }).click(), noKey);
  check(requests().length === 0, "a request reached the stand-in without a key");

  step("ai: a saved key shows as set, never as itself");
  await tab("Settings");
  await dialog.getByLabel("OpenAI API Key").fill(kKey);
  await actAndToast(page, () => dialog.getByRole("button", { name: "Save Settings" }).click(), "AI settings saved!");
  await closeDialog();
  await openDialog();
  await tab("Settings");
  await dialog.getByText("✓ Set").first().waitFor({ timeout: kTimeout });
  const shown = await dialog.getByLabel("OpenAI API Key").inputValue();
  check(shown !== "" && shown !== kKey, `the key field holds ${JSON.stringify(shown)}`);
  check(!(await page.content()).includes(kKey), "the key is in the page");

  step("ai: Summarizer");
  await tab("Summarizer");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Generate Summary" }).click(), "Summary generated!");
  await dialog.getByTestId("ai-result-AI Response").getByText("OpenAI says hi").waitFor({ timeout: kTimeout });

  step("ai: Chat over page 2");
  await tab("Chat");
  await dialog.getByLabel("From page").fill("2");
  await dialog.getByLabel("To page").fill("2");
  await dialog.getByLabel("Question").fill("What is on this page?");
  const before = requests().length;
  await dialog.getByRole("button", { name: "Ask", exact: true }).click();
  await dialog.getByTestId("ai-result-Answer").getByText("OpenAI says hi").waitFor({ timeout: kTimeout });
  const chat = requests()[before];
  const sent = JSON.parse(chat.body).messages[0].content;
  check(sent.endsWith("Document content:\n--- Page 2 ---\nBravo page text\n\n"), `chat sent ${JSON.stringify(sent.slice(-80))}`);
  check(chat.headers.authorization === `Bearer ${kKey}`, "the saved key did not reach the service");

  step("ai: Image Gen shows the image");
  await tab("Image Gen");
  await dialog.getByLabel("Image Description").fill("a purple square");
  await actAndToast(page, () => dialog.getByRole("button", { name: "Generate Image" }).click(), "Image generated!");
  const img = dialog.getByRole("img", { name: "Generated image" });
  await img.waitFor({ timeout: kTimeout });
  const width = await img.evaluate(async (el) => {
    await el.decode().catch(() => undefined);
    return el.naturalWidth;
  });
  check(width === 24, `the generated image is ${width} pixels wide`);

  step("ai: Podcast writes the audio file");
  await tab("Podcast");
  const out = path.join(work, "ai-podcast.mp3");
  await queueDialog(bridge, out);
  await actAndToast(page, () => dialog.getByRole("button", { name: "Generate Podcast Audio" }).click(), `Audio saved to ${out}`);
  check(
    existsSync(out) && Buffer.compare(readFileSync(out), readFileSync(path.join(standin, "audio.mp3"))) === 0,
    "the podcast file is not the service's audio",
  );
  await closeDialog();

  const tabs = await page.getByRole("tab").count();
  await page.getByRole("tab", { selected: true }).getByRole("button", { name: "Close tab" }).click();
  for (let i = 0; i < 300 && (await page.getByRole("tab").count()) >= tabs; i++) await page.waitForTimeout(100);
  check((await page.getByRole("tab").count()) < tabs, "the AI tab did not close");
}
