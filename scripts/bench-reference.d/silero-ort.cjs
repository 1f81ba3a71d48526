// silero-ort.cjs <onnxruntime-node dir> <model.onnx> [frames]: the Silero frame of 480 samples
// through onnxruntime-node's CPU library on one thread, as our silero_vad_bench runs it (the
// recurrent state fed back each frame). Prints the median microseconds of one frame over
// batches of frames. The binding's own run is called directly: the package's run() waits a turn
// of the event loop per call, which is not the library's time.
'use strict';
const fs = require('fs');
const path = require('path');

const [, , ortDir, modelPath, framesArg] = process.argv;
if (!ortDir || !modelPath) {
    console.error('usage: silero-ort.cjs <onnxruntime-node dir> <model.onnx> [frames]');
    process.exit(2);
}
const ortPackage = path.join(path.resolve(ortDir), 'node_modules', 'onnxruntime-node');
const ort = require(ortPackage);
const { binding, initOrt } = require(path.join(ortPackage, 'dist', 'binding.js'));

async function main() {
    initOrt();
    const bytes = fs.readFileSync(modelPath);
    const session = new binding.InferenceSession();
    await session.loadModel(bytes.buffer, bytes.byteOffset, bytes.byteLength, {
        intraOpNumThreads: 1,
        interOpNumThreads: 1,
        executionMode: 'sequential',
        graphOptimizationLevel: 'all',
    });
    const samples = new Float32Array(480);
    for (let i = 0; i < samples.length; ++i) samples[i] = 0.1 * Math.sin(0.05 * i);
    const input = new ort.Tensor('float32', samples, [1, samples.length]);
    const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), []);
    let h = new ort.Tensor('float32', new Float32Array(128), [2, 1, 64]);
    let c = new ort.Tensor('float32', new Float32Array(128), [2, 1, 64]);
    const fetches = { output: null, hn: null, cn: null };
    const frame = () => {
        const out = session.run({ input, sr, h, c }, fetches, {});
        h = out.hn;
        c = out.cn;
        return out.output.data[0];
    };
    for (let i = 0; i < 200; ++i) frame();  // warm-up
    const frames = Number(framesArg || 20000), batch = 250;
    const perFrame = [];
    let sink = 0;
    for (let done = 0; done < frames; done += batch) {
        const start = process.hrtime.bigint();
        for (let i = 0; i < batch; ++i) sink += frame();
        perFrame.push(Number(process.hrtime.bigint() - start) / 1e3 / batch);
    }
    perFrame.sort((a, b) => a - b);
    const median = perFrame[Math.floor(perFrame.length / 2)];
    console.log(`silero_frame_us ${median.toFixed(2)} onnxruntime ${ort.env.versions.common} ` +
                `probability ${sink > 0 ? 'positive' : 'zero'}`);
}

main().catch((e) => {
    console.error(`silero-ort: ${e.message}`);
    process.exit(1);
});
