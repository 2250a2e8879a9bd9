// Runs one model with the runtime's own Node binding: MODEL DIMS INPUT OUTPUT.
// Reads the float32 input, writes the first output's float32 values and
// prints its shape.
'use strict';
const fs = require('fs');
const ort = require('onnxruntime-node');

async function main() {
  const [model, dims, input, output] = process.argv.slice(2);
  const shape = dims.split(',').map(Number);
  const raw = fs.readFileSync(input);
  const data = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
  const session = await ort.InferenceSession.create(model);
  const result = await session.run({ x: new ort.Tensor('float32', data, shape) });
  const first = result[session.outputNames[0]];
  fs.writeFileSync(output, Buffer.from(first.data.buffer, first.data.byteOffset, first.data.byteLength));
  console.log(first.dims.join(' '));
}

main().catch((e) => {
  console.error(String(e && e.message ? e.message : e));
  process.exit(1);
});
