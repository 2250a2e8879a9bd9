// The models offered for each provider, and which one the settings carry
// once the provider changes: a model of another provider is never kept.

export const MODELS: Record<string, { label: string; value: string }[]> = {
  openai: [
    { label: "GPT-4o Mini", value: "gpt-4o-mini" },
    { label: "GPT-4o", value: "gpt-4o" },
    { label: "GPT-4 Turbo", value: "gpt-4-turbo" },
  ],
  gemini: [
    { label: "Gemini Pro", value: "gemini-pro" },
    { label: "Gemini 1.5 Flash", value: "gemini-1.5-flash" },
    { label: "Gemini 1.5 Pro", value: "gemini-1.5-pro" },
  ],
  claude: [
    { label: "Claude 3 Haiku", value: "claude-3-haiku-20240307" },
    { label: "Claude 3.5 Sonnet", value: "claude-3-5-sonnet-20241022" },
    { label: "Claude 3 Opus", value: "claude-3-opus-20240229" },
  ],
};

// Name prefixes of each provider's models (the back end judges by the same).
const FAMILIES: [string, string[]][] = [
  ["openai", ["gpt-", "chatgpt-", "o1", "o3", "o4"]],
  ["gemini", ["gemini-", "models/gemini-"]],
  ["claude", ["claude-"]],
];

function providerOfModel(model: string): string | undefined {
  return FAMILIES.find(([, prefixes]) => prefixes.some((p) => model.startsWith(p)))?.[0];
}

// The model to show and save for `provider`: `model` when that provider
// serves it (or when it is a name of no known family, which the user typed),
// else the provider's first model.
export function modelForProvider(provider: string, model: string): string {
  const owner = providerOfModel(model);
  if (model !== "" && (owner === undefined || owner === provider)) return model;
  return MODELS[provider]?.[0]?.value ?? model;
}
