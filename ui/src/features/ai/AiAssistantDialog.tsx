// The AI Assistant: summary, questions over a page range, image generation
// and a spoken reading of the document, with the user's own key for one of
// three services. The back end works from the saved AI settings; what is
// edited here counts once "Save Settings" stored it.
import { useEffect, useState, type ReactNode } from "react";
import { firstDialogPath, saveDialog } from "../../ipc/client";
import {
  aiChat,
  aiGenerateImage,
  aiSummarize,
  aiTextToSpeech,
  getAiSettings,
  saveAiSettings,
  type AiSettings,
} from "../../ipc/ai";
import { Icon } from "../../components/Icon";
import { Modal } from "../../components/Modal";
import { MODELS, modelForProvider } from "./models";

type ToastKind = "success" | "error";
type Tab = "summarize" | "chat" | "image" | "podcast" | "settings";

export const AI_DEFAULTS: AiSettings = {
  provider: "openai",
  openai_key: "",
  gemini_key: "",
  claude_key: "",
  tts_voice: "alloy",
  image_size: "1024x1024",
  summary_model: "gpt-4o-mini",
};

const PROVIDERS = [
  { id: "openai", name: "OpenAI", dot: "bg-emerald-500", keyField: "openai_key", keyLabel: "OpenAI API Key", hint: "sk-..." },
  { id: "gemini", name: "Google Gemini", dot: "bg-blue-500", keyField: "gemini_key", keyLabel: "Google Gemini API Key", hint: "AIza..." },
  { id: "claude", name: "Anthropic Claude", dot: "bg-orange-500", keyField: "claude_key", keyLabel: "Anthropic Claude API Key", hint: "sk-ant-..." },
] as const;

const VOICES = ["alloy", "echo", "fable", "onyx", "nova", "shimmer"];

const TABS: { id: Tab; icon: string; label: string }[] = [
  { id: "summarize", icon: "file-text", label: "Summarizer" },
  { id: "chat", icon: "message-square", label: "Chat" },
  { id: "image", icon: "palette", label: "Image Gen" },
  { id: "podcast", icon: "mic", label: "Podcast" },
  { id: "settings", icon: "settings", label: "Settings" },
];

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function currentKey(s: AiSettings): string {
  if (s.provider === "openai") return s.openai_key;
  if (s.provider === "gemini") return s.gemini_key;
  return s.claude_key;
}

// A typed page number (from 1) as a 0-based index, or null when empty.
function pageIndex(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? Math.max(0, Math.floor(n) - 1) : null;
}

const field =
  "w-full rounded-md border border-slate-700 bg-slate-900 px-3 py-2 text-sm text-slate-100 placeholder-slate-500 focus:border-indigo-400 focus:outline-none";
const primary =
  "rounded-md bg-gradient-to-r from-indigo-500 to-purple-600 px-4 py-2 text-sm font-semibold text-white disabled:opacity-50";

function ResultBox({ label, text, onCopy }: { label: string; text: string; onCopy: () => void }) {
  return (
    <div className="mt-3">
      <div className="mb-1 flex items-center justify-between text-xs font-semibold uppercase text-indigo-300">
        <span>{label}</span>
        <button type="button" className="rounded px-2 py-0.5 text-slate-300 hover:bg-slate-800" onClick={onCopy}>
          <Icon name="clipboard" size={12} className="mr-1 inline-block align-[-1px]" />
          Copy
        </button>
      </div>
      <div
        data-testid={`ai-result-${label}`}
        className="max-h-[300px] overflow-y-auto whitespace-pre-wrap rounded-md border border-slate-700 bg-slate-900 p-3 text-sm text-slate-100"
      >
        {text}
      </div>
    </div>
  );
}

function Label({ children }: { children: ReactNode }) {
  return <div className="mb-1 text-xs font-semibold text-slate-300">{children}</div>;
}

// A labelled text area; the label names it for assistive technology too.
function TextBox({
  label,
  height,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  height: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <>
      <Label>{label}</Label>
      <textarea
        aria-label={label}
        className={`${field} ${height}`}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </>
  );
}

export function AiAssistantDialog({
  open,
  onClose,
  onToast,
}: {
  open: boolean;
  onClose: () => void;
  onToast: (text: string, kind: ToastKind) => void;
}) {
  const [tab, setTab] = useState<Tab>("summarize");
  const [settings, setSettings] = useState<AiSettings>(AI_DEFAULTS);
  const [busy, setBusy] = useState(false);
  const [prompt, setPrompt] = useState("Summarize this document concisely, highlighting key points.");
  const [summary, setSummary] = useState("");
  const [question, setQuestion] = useState("");
  const [answer, setAnswer] = useState("");
  const [fromPage, setFromPage] = useState("");
  const [toPage, setToPage] = useState("");
  const [description, setDescription] = useState("");
  const [image, setImage] = useState("");
  const [customText, setCustomText] = useState("");
  const [useDocText, setUseDocText] = useState(true);

  // Read again at every opening: unsaved edits are dropped.
  useEffect(() => {
    if (!open) return;
    let alive = true;
    getAiSettings()
      .then((s) => {
        if (!alive) return;
        const read = { ...AI_DEFAULTS, ...s };
        setSettings({ ...read, summary_model: modelForProvider(read.provider, read.summary_model) });
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [open]);

  if (!open) return null;

  const provider = PROVIDERS.find((p) => p.id === settings.provider);
  const keyMissing = () => {
    if (currentKey(settings) !== "") return false;
    onToast("Please set your API key in Settings tab first.", "error");
    return true;
  };
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const copy = (text: string) =>
    navigator.clipboard.writeText(text).then(
      () => onToast("Copied!", "success"),
      () => undefined,
    );

  const summarize = () => {
    if (keyMissing()) return;
    void run(async () => {
      setSummary("");
      try {
        setSummary(await aiSummarize(prompt));
        onToast("Summary generated!", "success");
      } catch (e) {
        onToast(`Summarize failed: ${errorText(e)}`, "error");
      }
    });
  };
  const ask = () => {
    if (keyMissing()) return;
    void run(async () => {
      setAnswer("");
      try {
        setAnswer(await aiChat(question, pageIndex(fromPage), pageIndex(toPage)));
      } catch (e) {
        onToast(`Chat failed: ${errorText(e)}`, "error");
      }
    });
  };
  const generateImage = () => {
    if (keyMissing()) return;
    if (description.trim() === "") {
      onToast("Enter an image description.", "error");
      return;
    }
    void run(async () => {
      setImage("");
      try {
        setImage(`data:image/png;base64,${await aiGenerateImage(description)}`);
        onToast("Image generated!", "success");
      } catch (e) {
        onToast(`Image generation failed: ${errorText(e)}`, "error");
      }
    });
  };
  const podcast = async () => {
    if (keyMissing()) return;
    // The save dialog comes first, outside the busy overlay that would cover it.
    let path: string | null;
    try {
      path = firstDialogPath(
        await saveDialog({ filters: [{ name: "Audio Files", extensions: ["mp3"] }], defaultPath: "podcast.mp3" }),
      );
    } catch (e) {
      onToast(`TTS failed: ${errorText(e)}`, "error");
      return;
    }
    if (!path) return;
    const target = path;
    await run(async () => {
      try {
        await aiTextToSpeech(useDocText ? "" : customText, target);
        onToast(`Audio saved to ${target}`, "success");
      } catch (e) {
        onToast(`TTS failed: ${errorText(e)}`, "error");
      }
    });
  };
  const save = () => {
    saveAiSettings(settings).then(
      () => onToast("AI settings saved!", "success"),
      (e) => onToast(`Failed to save settings: ${errorText(e)}`, "error"),
    );
  };

  let body: ReactNode = null;
  if (tab === "summarize")
    body = (
      <div>
        <TextBox
          label="Prompt / Instructions"
          height="h-24"
          placeholder="e.g. Summarize this document, generate a report, extract key findings..."
          value={prompt}
          onChange={setPrompt}
        />
        <button type="button" className={`${primary} mt-3`} disabled={busy} onClick={summarize}>
          {busy ? "Generating..." : <><Icon name="sparkles" size={14} className="mr-1 inline-block align-[-2px]" />Generate Summary</>}
        </button>
        {summary && <ResultBox label="AI Response" text={summary} onCopy={() => void copy(summary)} />}
      </div>
    );
  if (tab === "chat")
    body = (
      <div>
        <p className="mb-3 text-sm text-slate-400">Ask questions about the open PDF. Optionally limit to a page range.</p>
        <div className="mb-3 flex gap-3">
          <label className="flex-1">
            <Label>From page</Label>
            <input type="number" min={1} aria-label="From page" className={field} placeholder="1" value={fromPage} onChange={(e) => setFromPage(e.target.value)} />
          </label>
          <label className="flex-1">
            <Label>To page</Label>
            <input type="number" min={1} aria-label="To page" className={field} placeholder="All" value={toPage} onChange={(e) => setToPage(e.target.value)} />
          </label>
        </div>
        <TextBox
          label="Question"
          height="h-20"
          placeholder="e.g. What is the total amount due?"
          value={question}
          onChange={setQuestion}
        />
        <button type="button" className={`${primary} mt-3`} disabled={busy || question.trim() === ""} onClick={ask}>
          {busy ? "Thinking…" : <><Icon name="message-square" size={14} className="mr-1 inline-block align-[-2px]" />Ask</>}
        </button>
        {answer && <ResultBox label="Answer" text={answer} onCopy={() => void copy(answer)} />}
      </div>
    );
  if (tab === "image")
    body = (
      <div>
        <TextBox
          label="Image Description"
          height="h-24"
          placeholder="Describe the image you want to generate..."
          value={description}
          onChange={setDescription}
        />
        <button type="button" className={`${primary} mt-3`} disabled={busy} onClick={generateImage}>
          {busy ? "Generating..." : <><Icon name="palette" size={14} className="mr-1 inline-block align-[-2px]" />Generate Image</>}
        </button>
        {image && (
          <div className="mt-3">
            <img src={image} alt="Generated image" className="max-h-[400px] rounded-md border border-slate-700" />
            <a href={image} download="ai-generated.png" className="mt-2 inline-block text-sm text-indigo-300 hover:underline">
              <Icon name="download" size={14} className="mr-1 inline-block align-[-2px]" />
              Download Image
            </a>
          </div>
        )}
      </div>
    );
  if (tab === "podcast")
    body = (
      <div>
        <p className="mb-3 rounded-md border border-amber-700/50 bg-amber-900/20 p-2 text-xs text-amber-200">
          <Icon name="zap" size={14} className="mr-1 inline-block align-[-2px]" />
          Text-to-Speech uses OpenAI's TTS API. Make sure OpenAI is selected as your provider with a valid API key.
        </p>
        <label className="mb-3 flex items-center gap-2 text-sm text-slate-200">
          <input type="checkbox" checked={useDocText} onChange={(e) => setUseDocText(e.target.checked)} />
          Use document text (auto-extract from PDF)
        </label>
        {!useDocText && (
          <div className="mb-3">
            <TextBox
              label="Custom Text"
              height="h-24"
              placeholder="Enter text to convert to speech..."
              value={customText}
              onChange={setCustomText}
            />
          </div>
        )}
        <Label>Voice</Label>
        <div className="mb-3 flex flex-wrap gap-2">
          {VOICES.map((v) => (
            <button
              key={v}
              type="button"
              aria-pressed={settings.tts_voice === v}
              className={`rounded-md border px-3 py-1 text-sm ${settings.tts_voice === v ? "border-indigo-400 bg-indigo-600/40 text-white" : "border-slate-700 text-slate-300 hover:bg-slate-800"}`}
              onClick={() => setSettings({ ...settings, tts_voice: v })}
            >
              <Icon name="mic" size={14} className="mr-1 inline-block align-[-2px]" />
              {v.charAt(0).toUpperCase() + v.slice(1)}
            </button>
          ))}
        </div>
        <button type="button" className={primary} disabled={busy} onClick={() => void podcast()}>
          {busy ? "Generating Audio..." : <><Icon name="mic" size={14} className="mr-1 inline-block align-[-2px]" />Generate Podcast Audio</>}
        </button>
      </div>
    );
  if (tab === "settings")
    body = (
      <div>
        <Label>AI Provider</Label>
        <div className="mb-4 flex gap-2">
          {PROVIDERS.map((p) => (
            <button
              key={p.id}
              type="button"
              aria-pressed={settings.provider === p.id}
              className={`flex-1 rounded-md border px-3 py-2 text-sm ${settings.provider === p.id ? "border-indigo-400 bg-indigo-600/40 text-white" : "border-slate-700 text-slate-300 hover:bg-slate-800"}`}
              onClick={() =>
                setSettings({ ...settings, provider: p.id, summary_model: modelForProvider(p.id, settings.summary_model) })
              }
            >
              <span className={`mr-1.5 inline-block h-2.5 w-2.5 rounded-full ${p.dot}`} aria-hidden="true" />
              {p.name}
            </button>
          ))}
        </div>
        {PROVIDERS.map((p) => (
          <label key={p.id} className={`mb-3 block ${settings.provider === p.id ? "" : "opacity-50"}`}>
            <Label>
              {p.keyLabel} {settings[p.keyField] !== "" && <span className="ml-1 text-emerald-400">✓ Set</span>}
            </Label>
            <input
              type="password"
              aria-label={p.keyLabel}
              autoComplete="off"
              className={field}
              placeholder={p.hint}
              value={settings[p.keyField]}
              onChange={(e) => setSettings({ ...settings, [p.keyField]: e.target.value })}
            />
          </label>
        ))}
        <label className="mb-4 block">
          <Label>Model</Label>
          <select
            aria-label="Model"
            className={field}
            value={settings.summary_model}
            onChange={(e) => setSettings({ ...settings, summary_model: e.target.value })}
          >
            {!(MODELS[settings.provider] ?? []).some((m) => m.value === settings.summary_model) && (
              <option value={settings.summary_model}>{settings.summary_model}</option>
            )}
            {(MODELS[settings.provider] ?? []).map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className={primary} onClick={save}>
          <Icon name="save" size={14} className="mr-1 inline-block align-[-2px]" />
          Save Settings
        </button>
      </div>
    );

  return (
    <Modal
      label="AI Assistant"
      backdrop="bg-black/50 backdrop-blur-sm"
      panel="relative flex max-h-[85vh] w-[720px] max-w-[95vw] flex-col overflow-hidden rounded-xl border border-indigo-900/60 bg-slate-950 text-slate-100 shadow-2xl"
      onBackdrop={onClose}
    >
      <div className="flex items-center justify-between border-b border-slate-800 bg-gradient-to-r from-indigo-950 to-purple-950 px-5 py-3">
        <div className="flex items-center gap-3">
          <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-gradient-to-br from-indigo-500 to-purple-600">
            <Icon name="sparkles" size={18} />
          </span>
          <div>
            <h2 className="text-lg font-semibold">AI Assistant</h2>
            <div className="text-xs text-slate-400">Powered by {provider ? provider.name : "AI"}</div>
          </div>
        </div>
        <button type="button" aria-label="Close" className="rounded px-2 text-lg text-slate-400 hover:bg-slate-800 hover:text-white" onClick={onClose}>
          ✕
        </button>
      </div>
      <div role="tablist" className="flex gap-1 border-b border-slate-800 px-3 pt-2">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            className={`rounded-t-md px-3 py-2 text-sm ${tab === t.id ? "bg-slate-800 text-white" : "text-slate-400 hover:text-slate-200"}`}
            onClick={() => setTab(t.id)}
          >
            <Icon name={t.icon} size={14} className="mr-1 inline-block align-[-2px]" />
            {t.label}
          </button>
        ))}
      </div>
      <div className="overflow-y-auto p-5">{body}</div>
      {busy && (
        <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-slate-950/70">
          <div className="h-8 w-8 animate-spin rounded-full border-4 border-indigo-400 border-t-transparent" />
          <div className="text-sm text-slate-200">Processing with AI...</div>
        </div>
      )}
    </Modal>
  );
}
