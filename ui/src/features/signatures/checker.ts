// The checkerboard behind a picture with transparent parts.
export const checker = (size: number, a: string) => ({
  backgroundImage: `linear-gradient(45deg, ${a} 25%, transparent 25%), linear-gradient(-45deg, ${a} 25%, transparent 25%), linear-gradient(45deg, transparent 75%, ${a} 75%), linear-gradient(-45deg, transparent 75%, ${a} 75%)`,
  backgroundSize: `${size * 2}px ${size * 2}px`,
  backgroundPosition: `0 0, 0 ${size}px, ${size}px -${size}px, -${size}px 0`,
  backgroundColor: "#fff",
});
