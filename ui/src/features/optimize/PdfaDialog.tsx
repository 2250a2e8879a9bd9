// Checks the open document against a chosen PDF/A level and lists the
// findings.
import { useState } from "react";
import { DialogFrame } from "../../components/DialogFrame";
import { validatePdfa, type PdfaReport } from "../../ipc/optimize";
import { errorText } from "../../lib/format";

type ToastFn = (text: string, kind: "info" | "success" | "error") => void;

const kLevels = [
  ["PDF/A-1b", "A1b"],
  ["PDF/A-1a", "A1a"],
  ["PDF/A-2b", "A2b"],
  ["PDF/A-2a", "A2a"],
  ["PDF/A-3b", "A3b"],
] as const;

export function PdfaDialog({ onClose, toast }: { onClose: () => void; toast: ToastFn }) {
  const [level, setLevel] = useState("A2b");
  const [report, setReport] = useState<PdfaReport | null>(null);
  const [checking, setChecking] = useState(false);

  const validate = async () => {
    setChecking(true);
    try {
      setReport(await validatePdfa(level));
    } catch (e) {
      toast(`Error: ${errorText(e)}`, "error");
    } finally {
      setChecking(false);
    }
  };

  return (
    <DialogFrame title="PDF/A Compliance" onClose={onClose}>
      <div className="w-[480px] space-y-3">
        <label className="block text-sm font-medium text-slate-700">
          Select Validation Profile
          <select
            className="mt-1 block w-full rounded border border-slate-300 px-2 py-1 text-sm"
            value={level}
            onChange={(e) => setLevel(e.target.value)}
          >
            {kLevels.map(([label, value]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className="rounded bg-blue-600 px-3 py-1.5 text-sm text-white disabled:opacity-50"
          disabled={checking}
          onClick={() => void validate()}
        >
          {checking ? "Checking..." : "Validate"}
        </button>
        {report ? (
          <div>
            <p className={`text-sm font-semibold ${report.is_conformant ? "text-green-700" : "text-red-700"}`}>
              {report.is_conformant ? "✓ Document is Conformant" : "✗ Document is Not Conformant"}{" "}
              <span className="font-normal text-slate-500">({report.level})</span>
            </p>
            {report.issues.length > 0 ? (
              <ul className="mt-2 max-h-40 overflow-y-auto text-xs">
                {report.issues.map((issue, i) => (
                  <li key={i} className={issue.severity === "Error" ? "text-red-700" : "text-amber-700"}>
                    [{issue.severity}] {issue.message} ({issue.clause})
                  </li>
                ))}
              </ul>
            ) : null}
          </div>
        ) : null}
      </div>
    </DialogFrame>
  );
}
