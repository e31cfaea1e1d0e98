// The activations fused into conv, deconv and dense layers, as the reference computes them. The codes
// follow the engine's Activation enum: 0 none, 1 relu, 2 leaky (x * slope below 0), 3 sigmoid.
float activate(float v, uint activation, float slope) {
    if (activation == 1) return max(v, 0.0);
    if (activation == 2) return v < 0.0 ? v * slope : v;
    // exp(-v) overflows to infinity for v below about -88, and 1 / infinity is the 0 it tends to.
    if (activation == 3) return 1.0 / (1.0 + exp(-v));
    return v;
}
