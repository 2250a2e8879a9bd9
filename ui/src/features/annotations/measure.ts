// Labels of the measuring tools. Measurements are plain page points (1/72
// inch): there is no scale or unit setting.

// Rounds to `digits` decimals, a tie going away from zero, and keeps
// trailing zeros. The value is first cut to 15 significant digits so a
// binary neighbour of a decimal tie (1.005 stored as 1.00499…) rounds as
// the decimal it stands for.
export function fixed(value: number, digits: number): string {
  const f = 10 ** digits;
  const scaled = Number((Math.abs(value) * f).toPrecision(15));
  const rounded = (Math.sign(value) * Math.round(scaled)) / f;
  return (Object.is(rounded, -0) ? 0 : rounded).toFixed(digits);
}

export function formatDistance(d: number): string {
  return `${fixed(d, 1)} pt (${fixed(d / 72, 2)} in, ${fixed((d * 25.4) / 72, 1)} mm)`;
}

export function formatArea(w: number, h: number): string {
  const a = w * h;
  return `${fixed(a, 0)} sq pt (${fixed(a / 5184, 2)} sq in, ${fixed((a * 645.16) / 518400, 1)} cm²)`;
}
