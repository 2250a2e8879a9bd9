// The AI assistant's commands. Keys never come back from the back end: a
// set key reads as a placeholder, and saving the placeholder keeps the key.
import { invoke } from "./transport";

import type { AiSettings } from "./commands.gen";
export type { AiSettings };

export const getAiSettings = () => invoke("get_ai_settings");
export const saveAiSettings = (settings: AiSettings) => invoke("save_ai_settings", { settings });
export const aiSummarize = (prompt: string) => invoke("ai_summarize", { prompt });
export const aiChat = (question: string, pageFrom: number | null, pageTo: number | null) =>
  invoke("ai_chat", { question, pageFrom, pageTo });
export const aiGenerateImage = (prompt: string) => invoke("ai_generate_image", { prompt });
export const aiTextToSpeech = (text: string, savePath: string) =>
  invoke("ai_text_to_speech", { text, savePath });
