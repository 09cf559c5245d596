// Sequential round trips for the page benchmarks: alternate(measures) runs
// each measure (a function returning a promise) call after call and answers
// the median microseconds per call of each, by name. The engine's clock is
// coarse, so each sample times a batch of calls; the measures take turns
// batch by batch so that drift hits them alike.
window.alternate = async function alternate(measures) {
  const N = 200;
  const ROUNDS = 21;
  const samples = {};
  for (const [name, fn] of Object.entries(measures)) {
    samples[name] = [];
    for (let i = 0; i < 50; i++) await fn();  // warm up
  }
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, fn] of Object.entries(measures)) {
      const s = performance.now();
      for (let i = 0; i < N; i++) await fn();
      samples[name].push((performance.now() - s) / N);
    }
  }
  const out = {};
  for (const [name, list] of Object.entries(samples)) {
    list.sort((a, b) => a - b);
    out[name] = Math.round(list[ROUNDS >> 1] * 1000);
  }
  return out;
};
