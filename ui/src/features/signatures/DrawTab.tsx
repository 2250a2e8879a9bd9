// The wizard's Draw tab: a pad the signature is drawn on with the mouse or
// a stylus. Its state lives in the wizard (useSignaturePad); the pad starts
// blank each time the tab is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { imageDataOf, putImageData } from "./canvasPlanes";
import { SaveForLaterBox, type SavedSignatures } from "./SavedTab";
import { clearPaper } from "./signatureMath";

const kInks = ["#000000", "#1e3a8a", "#991b1b"];
const kPadW = 640;
const kPadH = 200;

type PadEvent = React.MouseEvent<HTMLCanvasElement>;

// `shown`: whether the Draw tab is the one shown.
export function useSignaturePad(shown: boolean) {
  const [ink, setInk] = useState(kInks[0]);
  const [strokeWidth, setStrokeWidth] = useState(3);
  const [hasDrawing, setHasDrawing] = useState(false);
  const padRef = useRef<HTMLCanvasElement | null>(null);
  const stroke = useRef<{ x: number; y: number } | null>(null);

  // The pad: white, strokes only; the guide and the hint are an overlay.
  const clearPad = useCallback(() => {
    const c = padRef.current;
    const ctx = c?.getContext("2d");
    if (c && ctx) {
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, c.width, c.height);
    }
    setHasDrawing(false);
  }, []);
  useEffect(() => {
    if (shown) clearPad();
    else setHasDrawing(false);
  }, [shown, clearPad]);

  const padPoint = (e: PadEvent) => {
    const c = e.currentTarget;
    const r = c.getBoundingClientRect();
    return { x: ((e.clientX - r.left) * c.width) / r.width, y: ((e.clientY - r.top) * c.height) / r.height };
  };
  const padDown = (e: PadEvent) => {
    stroke.current = padPoint(e);
    setHasDrawing(true);
  };
  const padMove = (e: PadEvent) => {
    const last = stroke.current;
    const ctx = e.currentTarget.getContext("2d");
    if (!last || !ctx) return;
    const p = padPoint(e);
    ctx.strokeStyle = ink;
    ctx.lineWidth = strokeWidth;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.beginPath();
    ctx.moveTo(last.x, last.y);
    ctx.lineTo(p.x, p.y);
    ctx.stroke();
    stroke.current = p;
  };
  const padUp = () => {
    stroke.current = null;
  };

  // The drawing on a canvas of its own, the pad's paper made transparent.
  const drawnCanvas = (): HTMLCanvasElement | null => {
    const pad = padRef.current;
    if (!pad) return null;
    const data = imageDataOf(pad);
    clearPaper(data.data);
    const out = document.createElement("canvas");
    out.width = pad.width;
    out.height = pad.height;
    putImageData(out, data);
    return out;
  };

  return { padRef, ink, setInk, strokeWidth, setStrokeWidth, hasDrawing, clearPad, padDown, padMove, padUp, drawnCanvas };
}

export type SignaturePad = ReturnType<typeof useSignaturePad>;

export function DrawTab({ pad, saved }: { pad: SignaturePad; saved: SavedSignatures }) {
  return (
    <div>
      <p className="text-slate-600">Draw your signature using your mouse or stylus.</p>
      <div className="relative mt-2 border border-slate-300">
        <canvas
          ref={pad.padRef}
          width={kPadW}
          height={kPadH}
          data-testid="signature-pad"
          className="block w-full"
          style={{ cursor: "crosshair", touchAction: "none" }}
          onMouseDown={pad.padDown}
          onMouseMove={pad.padMove}
          onMouseUp={pad.padUp}
          onMouseLeave={pad.padUp}
        />
        {pad.hasDrawing ? null : (
          <svg className="pointer-events-none absolute inset-0 h-full w-full" viewBox={`0 0 ${kPadW} ${kPadH}`} preserveAspectRatio="none">
            <line x1={30} y1={kPadH - 40} x2={kPadW - 30} y2={kPadH - 40} stroke="#e2e8f0" strokeWidth={1} />
            <text x={30} y={kPadH - 20} fill="#94a3b8" fontSize={13} fontFamily="sans-serif">
              Sign here
            </text>
          </svg>
        )}
      </div>
      <div className="mt-2 flex items-center gap-3">
        <span>Color:</span>
        {kInks.map((c) => (
          <button
            key={c}
            type="button"
            aria-label={c}
            className={`h-6 w-6 rounded-full border-2 ${pad.ink === c ? "border-indigo-400" : "border-transparent"}`}
            style={{ background: c }}
            onClick={() => pad.setInk(c)}
          />
        ))}
        <span>Stroke:</span>
        <input type="range" min={1} max={8} value={pad.strokeWidth} onChange={(e) => pad.setStrokeWidth(Number(e.target.value))} />
        <button type="button" className="rounded border border-slate-300 px-3 py-1" onClick={pad.clearPad}>
          Clear
        </button>
      </div>
      {pad.hasDrawing ? <SaveForLaterBox s={saved} /> : null}
    </div>
  );
}
