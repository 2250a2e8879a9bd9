// The stamps the stamp tool offers.
export interface StampPreset {
  id: string;
  label: string;
  theme: "green" | "red" | "blue";
  dynamic: boolean;
}

export const STANDARD_STAMPS: StampPreset[] = [
  { id: "APPROVED", label: "APPROVED", theme: "green", dynamic: false },
  { id: "NOT_APPROVED", label: "NOT APPROVED", theme: "red", dynamic: false },
  { id: "COMPLETED", label: "COMPLETED", theme: "green", dynamic: false },
  { id: "FINAL", label: "FINAL", theme: "green", dynamic: false },
  { id: "DRAFT", label: "DRAFT", theme: "blue", dynamic: false },
  { id: "CONFIDENTIAL", label: "CONFIDENTIAL", theme: "blue", dynamic: false },
];

export const DYNAMIC_STAMPS: StampPreset[] = [
  { id: "APPROVED_D", label: "APPROVED", theme: "green", dynamic: true },
  { id: "REVISED_D", label: "REVISED", theme: "blue", dynamic: true },
  { id: "RECEIVED_D", label: "RECEIVED", theme: "red", dynamic: true },
];

export const kInitialStampId = "APPROVED";

// The preset with the id, else the first standard one.
export function stampPresetById(id: string): StampPreset {
  return STANDARD_STAMPS.find((p) => p.id === id) ?? DYNAMIC_STAMPS.find((p) => p.id === id) ?? STANDARD_STAMPS[0];
}

// Today's date as the user's locale writes it by default.
export function stampDateText(now: Date = new Date()): string {
  return now.toLocaleDateString();
}
