#include "cpu/step_kernels.h"

#include "cpu/conv_primitives.h"

namespace qiro::cpu {

using dnnl::memory;

namespace {

constexpr int kPictureChannels = 4;

}  // namespace

ConvReaders::ConvReaders(const Model& model, const GraphPlan& plan, ConvPrecision precision)
    : m_model(model), m_plan(plan), m_precision(precision) {}

bool ConvReaders::computesInBfloat16(int layer) const {
    const Layer& l = m_model.layers[layer];
    return m_precision == ConvPrecision::Bfloat16 && l.conv().cin > kPictureChannels &&
           l.conv().cout > kPictureChannels && l.output != m_model.output;
}

memory::data_type ConvReaders::inputType(int layer) const {
    return computesInBfloat16(layer) ? memory::data_type::bf16 : memory::data_type::f32;
}

std::optional<memory::data_type> ConvReaders::onlyConvsRead(int tensor) const {
    if (tensor == m_model.output || m_plan.consumers(tensor).empty()) return std::nullopt;
    std::optional<memory::data_type> format;
    for (int c : m_plan.consumers(tensor)) {
        const Layer& user = m_model.layers[c];
        const bool readsItAsPrimitiveInput = hasFastKernel(user) && user.inputs.size() == 1 &&
                                             !(user.op == OpKind::Conv && user.conv().pad == Padding::Edge);
        if (!readsItAsPrimitiveInput) return std::nullopt;
        const memory::data_type taken = inputType(c);
        if (format && *format != taken) return std::nullopt;
        format = taken;
    }
    return format;
}

bool ConvReaders::writesBfloat16(int layer) const {
    return m_model.layers[layer].op == OpKind::Conv && inputType(layer) == memory::data_type::bf16 &&
           onlyConvsRead(m_model.layers[layer].output) == memory::data_type::bf16;
}

bool ConvReaders::convLayoutReaders(int tensor) const {
    if (tensor == m_model.output || m_plan.consumers(tensor).empty()) return false;
    for (int c : m_plan.consumers(tensor)) {
        const Layer& user = m_model.layers[c];
        switch (user.op) {
            case OpKind::Conv:
                if (user.conv().pad == Padding::Edge) return false;
                break;
            case OpKind::Deconv:
            case OpKind::Add:
            case OpKind::Crop:
            case OpKind::GlobalAvg:
            case OpKind::Concat:
            case OpKind::Upsample:
                break;
            case OpKind::ChannelMul:
                if (user.inputs[0] != tensor) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

namespace {

// An add of inputs all in the convs' float32 layout, as the residual adds of the GAN-trained
// networks are (a block's last conv onto the block's input): a sum is taken sample by sample, so it
// can be taken in any layout, and the two reorders to plain and back are saved. A window among the
// inputs is read in place when every other input is channels-last; else it is made first.
bool addsInConvLayout(const Layer& layer, const GraphPlan& plan, std::vector<HeldForm>& forms) {
    bool windows = false;
    for (int t : layer.inputs) windows = windows || forms[t] == HeldForm::Window;
    if (windows)
        for (int t : layer.inputs)
            if (forms[t] != HeldForm::Window && forms[t] != HeldForm::ChannelsLast) {
                windows = false;
                break;
            }
    const Shape& first = plan.shape(layer.inputs[0]);
    for (int t : layer.inputs) {
        if (plan.shape(t) != first) return false;
        if (!windows && forms[t] != HeldForm::ChannelsLast && forms[t] != HeldForm::Window) return false;
    }
    return true;
}

StepKernel choose(int index, const Model& model, const GraphPlan& plan, const ConvReaders& readers,
                  std::vector<HeldForm>& forms, HeldForm& result) {
    const Layer& layer = model.layers[index];
    const HeldForm in = forms[layer.inputs[0]];
    result = HeldForm::Plain;
    switch (layer.op) {
        case OpKind::Conv:
        case OpKind::Deconv:
            return layer.op == OpKind::Conv ? StepKernel::Conv : StepKernel::Deconv;
        case OpKind::Concat:
            if (const auto format = readers.onlyConvsRead(layer.output)) {
                result = *format == memory::data_type::bf16 ? HeldForm::ChannelsLastBfloat16
                                                            : HeldForm::ChannelsLast;
                return StepKernel::ConcatInConvLayout;
            }
            break;
        case OpKind::Crop:
            // The skip connections of the U-Nets: a channels-last tensor cut to the size of another
            // (whose samples are not read), or by its own margins, stays channels-last.
            if (in == HeldForm::ChannelsLast) {
                result = plan.cropIntoAdd(index) ? HeldForm::Window : HeldForm::ChannelsLast;
                return StepKernel::CropInConvLayout;
            }
            break;
        case OpKind::GlobalAvg:
            if (in == HeldForm::ChannelsLast) return StepKernel::AverageInConvLayout;
            break;
        case OpKind::ChannelMul:
            if (in == HeldForm::ChannelsLast) {
                result = HeldForm::ChannelsLast;
                return StepKernel::ChannelMulInConvLayout;
            }
            break;
        case OpKind::Upsample:
            // The enlarging end of the GAN-trained networks: the enlarged tensor, four times the
            // size, is never transposed.
            if (in == HeldForm::ChannelsLast && readers.onlyConvsRead(layer.output)) {
                result = HeldForm::ChannelsLast;
                return StepKernel::UpsampleInConvLayout;
            }
            break;
        case OpKind::Add:
            if (addsInConvLayout(layer, plan, forms)) {
                result = HeldForm::ChannelsLast;
                return StepKernel::AddInConvLayout;
            }
            break;
        default:
            break;
    }
    return StepKernel::Reference;
}

}  // namespace

std::vector<StepKernel> chooseStepKernels(const Model& model, const GraphPlan& plan,
                                          const ConvReaders& readers,
                                          const std::function<HeldForm(int layer)>& convResult) {
    std::vector<HeldForm> forms(model.tensors.size(), HeldForm::Plain);
    std::vector<StepKernel> kernels;
    for (int i = 0; i < int(model.layers.size()); ++i) {
        const Layer& layer = model.layers[i];
        HeldForm result = HeldForm::Plain;
        const StepKernel kernel = choose(i, model, plan, readers, forms, result);
        if (kernel == StepKernel::Conv) result = convResult(i);
        if (kernel == StepKernel::Deconv)
            result = readers.convLayoutReaders(layer.output) ? HeldForm::ChannelsLast : HeldForm::Plain;
        // Any other reader of a window makes it a channels-last tensor of its own first.
        for (int t : layer.inputs)
            if (forms[t] == HeldForm::Window) forms[t] = HeldForm::ChannelsLast;
        forms[layer.output] = result;
        kernels.push_back(kernel);
    }
    return kernels;
}

HeldForm convResultForm(const ConvReaders& readers, int layer, const Shape& out) {
    const memory::data_type format =
        readers.writesBfloat16(layer) ? memory::data_type::bf16 : memory::data_type::f32;
    if (memory::desc({1, out.channels, out.height, out.width}, format, kActivationLayout) == plainDesc(out))
        return HeldForm::Plain;
    return format == memory::data_type::bf16 ? HeldForm::ChannelsLastBfloat16 : HeldForm::ChannelsLast;
}

}  // namespace qiro::cpu
