// A check box's value is the name of its state: "Off", or whatever name its
// on state has ("Yes" from us, "On", "1" or an export value from others).
export function isTicked(value: string | null | undefined): boolean {
  return !!value && value !== "Off";
}
