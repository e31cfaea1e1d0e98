// One Vulkan device ready for compute: its queue, storage buffers within a memory budget, pipelines
// from the embedded shaders, and a batch of dispatches run in order on submit().
//
// Typical use: createBuffer for each tensor, upload, createPipeline once per shader variant,
// dispatch for each op (each sees the writes of the ones before), submit, download.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vulkan/handles.h"
#include "vulkan/instance.h"

namespace qiro::vulkan {

// The least device memory a device must offer to be used at all: a network's weights and the
// tensors of the smallest tile.
inline constexpr std::uint64_t kMinDeviceMemoryBytes = std::uint64_t(64) << 20;

struct ContextOptions {
    // Bytes of buffers the context may hold at once; 0 means three quarters of the largest
    // device-local heap (the display and other programs keep the rest).
    std::uint64_t memoryBudgetBytes = 0;
    // Device-local buffers with staging copies even where the device's memory is visible to the
    // host, so that the path of discrete GPUs can be checked on any device.
    bool forceStaging = false;
    // Tensors and weights in float32 even where the device can store 16-bit floats, for
    // comparisons.
    bool float32Only = false;
};

class Context;

// A storage buffer with its own memory. It must not outlive its context.
class Buffer {
  public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    VkBuffer get() const { return m_buffer.get(); }
    std::size_t bytes() const { return m_bytes; }

  private:
    friend class Context;
    void release();
    Context* m_context = nullptr;
    BufferHandle m_buffer;
    MemoryHandle m_memory;
    void* m_mapped = nullptr;  // where the memory is host-visible
    std::size_t m_bytes = 0;
    std::size_t m_budgeted = 0;  // of the device's budget: m_bytes, or 0 for a host buffer
};

// The part of a buffer a dispatch binds: a tensor in a run's arena, or a whole buffer.
struct BufferRange {
    BufferRange(const Buffer* whole) : buffer(whole) {}
    BufferRange(const Buffer& of, std::size_t offset, std::size_t bytes)
        : buffer(&of), offset(offset), bytes(bytes) {}
    const Buffer* buffer;
    std::size_t offset = 0;
    std::size_t bytes = VK_WHOLE_SIZE;
};

struct Pipeline {
    ShaderModuleHandle module;
    DescriptorSetLayoutHandle setLayout;
    PipelineLayoutHandle layout;
    PipelineHandle pipeline;
    std::uint32_t bindings = 0;
    std::uint32_t pushBytes = 0;
};

class Context {
  public:
    // Opens `device`: throws QiroError "<device name>: <reason>" when it has no compute queue,
    // too little memory for the budget, or the driver fails to start it.
    Context(std::shared_ptr<Instance> instance, const PhysicalDevice& device,
            const ContextOptions& options = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& name() const { return m_name; }
    std::uint64_t memoryBudget() const { return m_budget; }
    std::uint64_t allocatedBytes() const { return m_allocated; }
    // Whether buffers live in memory the host maps directly (no staging copies).
    bool unifiedMemory() const { return m_unified; }
    std::uint32_t maxWorkgroupInvocations() const { return m_maxInvocations; }
    // Whether storage buffers may hold 16-bit floats (storageBuffer16BitAccess, enabled).
    bool halfStorage() const { return m_halfStorage; }
    // What the offset of a bound range must be a multiple of (minStorageBufferOffsetAlignment).
    std::size_t storageOffsetAlignment() const { return m_offsetAlignment; }
    // The largest buffer createBuffer makes (maxMemoryAllocationSize).
    std::uint64_t maxBufferBytes() const { return m_maxAllocation; }

    // A storage buffer of `bytes` (at least 4), contents undefined. Throws std::bad_alloc past the
    // budget, past the largest allocation the device makes, or when the device is out of memory.
    Buffer createBuffer(std::size_t bytes);
    // Copies host memory into `buffer` at `offset`, or back; both run pending dispatches first and
    // return when the copy is complete. Throws QiroError for a range outside the buffer.
    void upload(Buffer& buffer, const void* data, std::size_t bytes, std::size_t offset = 0);
    void download(const Buffer& buffer, void* data, std::size_t bytes, std::size_t offset = 0);

    // A compute pipeline of embedded shader `shader` with storage buffers at bindings 0..bindings-1
    // of set 0, `pushBytes` of push constants, and specialisation constants 0..n-1 set to
    // `specialisation` (the shaders take their workgroup size from constants 0 and 1).
    Pipeline createPipeline(std::string_view shader, std::uint32_t bindings,
                            std::span<const std::uint32_t> specialisation, std::uint32_t pushBytes);

    // A buffer in host memory, mapped, for staging copies the caller records itself (not counted in
    // the device's budget). Throws std::bad_alloc when the host's memory runs out.
    Buffer createHostBuffer(std::size_t bytes);
    // Where the host reads and writes `buffer` in place: a host buffer, or any buffer on a device
    // of unified memory; null for device memory the host cannot map. The caller makes sure no
    // submitted batch still uses that part of the buffer.
    static void* mapped(const Buffer& buffer) { return buffer.m_mapped; }

    // Records one dispatch of `groupsX` x `groupsY` x `groupsZ` workgroups on `buffers` (in binding
    // order) with `push` (the pipeline's pushBytes). It runs at the next submit, after the
    // dispatches recorded before it and seeing their writes. Throws QiroError for a range outside
    // its buffer or at an offset the device cannot bind.
    void dispatch(const Pipeline& pipeline, std::initializer_list<BufferRange> buffers, const void* push,
                  std::uint32_t groupsX, std::uint32_t groupsY = 1, std::uint32_t groupsZ = 1);
    // Records a copy of `bytes` from the start of `from` to the start of `to`, ordered like a dispatch.
    void recordCopy(const Buffer& from, const Buffer& to, std::size_t bytes);
    // Runs the recorded dispatches and waits for them (and for every batch still running).
    void submit();

    // Batches in flight: submitAsync() submits the recorded dispatches and returns at once, so that
    // the host can prepare the next batch while the device runs this one; wait() waits for it. A
    // batch starts only after every batch submitted before it is done, so they may share buffers.
    // kBatches batches are in flight at most: recording a new one after that waits for the oldest.
    static constexpr std::size_t kBatches = 2;
    using Ticket = std::size_t;
    Ticket submitAsync();
    void wait(Ticket ticket);
    // Drops what is recorded and not yet submitted (a run that failed halfway through recording).
    void discardRecorded();

  private:
    friend class Buffer;
    struct Allocation {
        BufferHandle buffer;
        MemoryHandle memory;
        void* mapped = nullptr;
    };
    // One command buffer with its fence and the descriptor sets of its dispatches.
    struct Batch {
        VkCommandBuffer commands = VK_NULL_HANDLE;
        FenceHandle fence;
        DescriptorPoolHandle descriptors;
        std::uint32_t sets = 0;
        bool recording = false;
        bool inFlight = false;  // submitted and not yet waited for
    };
    Allocation allocate(std::size_t bytes, VkBufferUsageFlags usage, VkMemoryPropertyFlags required,
                        VkMemoryPropertyFlags preferred);
    // Starts recording into the current batch (after waiting for its last submission).
    void beginRecording();
    // Ends and submits the current batch; the next batch becomes current.
    Ticket submitRecorded();
    // Waits for a batch submitted earlier; its descriptor sets are freed.
    void waitFor(Batch& batch);
    // Submits what is recorded and waits for every batch.
    void runRecorded();
    // Throws QiroError naming the `what` ("upload", "download") when the bytes leave the buffer.
    void checkRange(const char* what, const Buffer& buffer, std::size_t bytes, std::size_t offset) const;
    // Records a copy into the current batch, ordered after what is recorded before it.
    void recordCopyCommand(VkBuffer from, VkBuffer to, std::size_t bytes, std::size_t fromOffset,
                           std::size_t toOffset);
    void copyThroughStaging(VkBuffer from, VkBuffer to, std::size_t bytes, std::size_t fromOffset,
                            std::size_t toOffset);

    std::shared_ptr<Instance> m_instance;
    VkPhysicalDevice m_physical = VK_NULL_HANDLE;
    std::string m_name;
    VkPhysicalDeviceMemoryProperties m_memory{};
    DeviceHandle m_device;
    VkQueue m_queue = VK_NULL_HANDLE;
    CommandPoolHandle m_commandPool;
    std::array<Batch, kBatches> m_batches;
    std::size_t m_current = 0;
    bool m_unified = false;
    bool m_halfStorage = false;
    std::uint64_t m_budget = 0;
    std::uint64_t m_allocated = 0;
    std::uint32_t m_maxInvocations = 0;
    std::size_t m_offsetAlignment = 1;
    std::uint64_t m_maxAllocation = 0;
};

}  // namespace qiro::vulkan
