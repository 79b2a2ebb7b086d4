/*
 * Declares the C records through which a host and a plug-in call each other; apart from one
 * version check there is no logic here. The host starts at the entry record, asks it for the
 * factory by string id, and has the factory create a plug-in that is given the host's own record.
 * From then on both sides look up further function tables by extension id. Functions receive the
 * record they belong to or the plug-in or host it serves, and the untyped data pointers lead back
 * to the implementer's object. Member order, types and array sizes are the contract with
 * separately built binaries.
 */
#pragma once

// The parts of the CLAP 1.x binary interface that KEVA's CLAP build uses:
// the entry record, the plug-in factory, the plug-in and host records, the
// process call with its audio buffers and events, and the audio-ports,
// audio-ports-config, params, state, latency, gui, posix-fd-support and
// timer-support extensions. Layouts follow the published C ABI
// (natural alignment, pointer-sized function slots in declaration order).

#include <cstdint>

extern "C" {

struct clap_version_t
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

inline constexpr clap_version_t clapVersionInit { 1, 2, 0 };

// Compares the major number alone: 1.0.0 and 1.2.7 pass, 0.9.0 does not, and a later major such as
// 2.0.0 passes too.
inline bool clapVersionIsCompatible (clap_version_t v)
{
    return v.major >= 1;
}

using clap_id = uint32_t;
// Stands for "no id", for example in in_place_pair when a port has no partner, so no real port or
// parameter may use it.
inline constexpr clap_id clapInvalidId = UINT32_MAX;
// These sizes are part of the record layouts. In clap_param_info_t, module starts 256 bytes after
// name, so another value would shift the members behind it.
inline constexpr uint32_t clapNameSize = 256;
inline constexpr uint32_t clapPathSize = 1024;

// Supplied by the host and handed to create_plugin. The request functions only ask: the host acts
// later, answering request_callback, for instance, with the plug-in's on_main_thread.
struct clap_host_t
{
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // The result is untyped: null means the extension is not supported, and otherwise the caller
    // must cast it to the table type that belongs to the id.
    const void* (*get_extension) (const clap_host_t* host, const char* extension_id);
    void (*request_restart) (const clap_host_t* host);
    void (*request_process) (const clap_host_t* host);
    void (*request_callback) (const clap_host_t* host);
};

struct clap_plugin_descriptor_t
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // There is no count beside it, so a reader walks the list until the null pointer; leaving that
    // out sends it past the end.
    const char* const* features; // null-terminated
};

// Events ---------------------------------------------------------------------

struct clap_event_header_t
{
    // Bytes of the whole event, header included, not just of the header. A
    // clap_event_param_value_t on a 64-bit build gives 56, of which the header is 16.
    uint32_t size;
    // Frame offset from the start of the current process block, not a running time.
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

// Type numbers have meaning only within their space, so space_id must be checked against this
// before type is compared with the values below.
inline constexpr uint16_t clapCoreEventSpaceId = 0;

enum : uint16_t
{
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// The header has to stay first, since lists pass events as header pointers that are cast once the
// type is known. The value is in the parameter's own min to max range, and -1 in note_id,
// port_index, channel or key matches any.
struct clap_event_param_value_t
{
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

// Begin and end share this layout and differ only in header.type. A begin must be followed by its
// end, with the value changes of one user movement between them.
struct clap_event_param_gesture_t
{
    clap_event_header_t header;
    clap_id param_id;
};

// Events come in order of time. The returned pointer belongs to the list, so it must not be freed
// or kept after the call.
struct clap_input_events_t
{
    void* ctx;
    uint32_t (*size) (const clap_input_events_t* list);
    const clap_event_header_t* (*get) (const clap_input_events_t* list, uint32_t index);
};

struct clap_output_events_t
{
    void* ctx;
    // Returns false when the event could not be queued, so a caller that must not lose it has to
    // keep it and try again.
    bool (*try_push) (const clap_output_events_t* list, const clap_event_header_t* event);
};

// Processing -----------------------------------------------------------------

struct clap_event_transport_t;

// Channels are separate arrays, not interleaved: data32[1][0] is the first sample of the second
// channel. In constant_mask bit n speaks for channel n, so 3 marks both channels of a stereo
// buffer as constant.
struct clap_audio_buffer_t
{
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
};

struct clap_process_t
{
    int64_t steady_time;
    uint32_t frames_count;
    // May be null when the host has no transport. The type is only declared here, so its members
    // cannot be read through this header.
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

using clap_process_status = int32_t;
enum : clap_process_status
{
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

// Plug-in, factory, entry ----------------------------------------------------

struct clap_plugin_t
{
    const clap_plugin_descriptor_t* desc;
    void* plugin_data;
    // The order of calls is init once, then activate, start_processing, any number of process
    // calls, stop_processing and deactivate, and finally destroy. A plug-in may be activated again
    // after deactivate, for example at another sample rate.
    bool (*init) (const clap_plugin_t* plugin);
    void (*destroy) (const clap_plugin_t* plugin);
    // The rate and the frame limits hold until deactivate, so buffers can be allocated here for
    // max_frames_count and process need not allocate.
    bool (*activate) (const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin_t* plugin);
    bool (*start_processing) (const clap_plugin_t* plugin);
    void (*stop_processing) (const clap_plugin_t* plugin);
    void (*reset) (const clap_plugin_t* plugin);
    clap_process_status (*process) (const clap_plugin_t* plugin, const clap_process_t* process);
    const void* (*get_extension) (const clap_plugin_t* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin_t* plugin);
};

inline constexpr const char* clapPluginFactoryId = "clap.plugin-factory";

// Indexes run from 0 to the count less one. create_plugin gives null for an id it does not know,
// and the new plug-in is unusable until its init has succeeded.
struct clap_plugin_factory_t
{
    uint32_t (*get_plugin_count) (const clap_plugin_factory_t* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const clap_plugin_factory_t* factory, uint32_t index);
    const clap_plugin_t* (*create_plugin) (const clap_plugin_factory_t* factory, const clap_host_t* host, const char* plugin_id);
};

// The host calls init before get_factory, and deinit last, after the plug-ins are destroyed.
struct clap_plugin_entry_t
{
    clap_version_t clap_version;
    bool (*init) (const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory) (const char* factory_id);
};

// Audio ports ----------------------------------------------------------------

inline constexpr const char* clapExtAudioPorts = "clap.audio-ports";
inline constexpr const char* clapPortMono = "mono";
inline constexpr const char* clapPortStereo = "stereo";

enum : uint32_t
{
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

struct clap_audio_port_info_t
{
    clap_id id;
    char name[clapNameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
};

// Inputs and outputs are numbered separately, so index 0 names two different ports depending on
// is_input.
struct clap_plugin_audio_ports_t
{
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

// Audio port configurations --------------------------------------------------

inline constexpr const char* clapExtAudioPortsConfig = "clap.audio-ports-config";

struct clap_audio_ports_config_t
{
    clap_id id;
    char name[clapNameSize];
    uint32_t input_port_count;
    uint32_t output_port_count;
    bool has_main_input;
    uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    uint32_t main_output_channel_count;
    const char* main_output_port_type;
};

// get takes a position in the list but select takes the id found there; the two need not be equal.
// Selecting changes the port layout, so it is done while the plug-in is deactivated.
struct clap_plugin_audio_ports_config_t
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config);
    bool (*select) (const clap_plugin_t* plugin, clap_id config_id);
};

// Parameters -----------------------------------------------------------------

inline constexpr const char* clapExtParams = "clap.params";

using clap_param_info_flags = uint32_t;
// The flags combine with a bitwise or: stepped and automatable together are 1 + 32 = 33. The jump
// from bit 5 to bit 15 is part of the interface and must not be closed up.
enum : clap_param_info_flags
{
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16,
};

struct clap_param_info_t
{
    // Hosts store automation under this id, so it must stay the same between releases, whereas the
    // index may change.
    clap_id id;
    clap_param_info_flags flags;
    void* cookie;
    char name[clapNameSize];
    char module[clapPathSize];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params_t
{
    uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get_info) (const clap_plugin_t* plugin, uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer, uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    // Carries parameter events both ways when process is not running, and must not run at the same
    // time as process.
    void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};

using clap_param_rescan_flags = uint32_t;
enum : clap_param_rescan_flags
{
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

using clap_param_clear_flags = uint32_t;

struct clap_host_params_t
{
    void (*rescan) (const clap_host_t* host, clap_param_rescan_flags flags);
    void (*clear) (const clap_host_t* host, clap_id param_id, clap_param_clear_flags flags);
    void (*request_flush) (const clap_host_t* host);
};

// State ----------------------------------------------------------------------

inline constexpr const char* clapExtState = "clap.state";

// A read may return fewer bytes than asked for, 0 at the end and a negative number on failure, so
// the caller loops, moving on by the count returned.
struct clap_istream_t
{
    void* ctx;
    int64_t (*read) (const clap_istream_t* stream, void* buffer, uint64_t size);
};

struct clap_ostream_t
{
    void* ctx;
    // May also accept only part of the data; the caller carries on from the count returned and
    // treats a negative one as failure.
    int64_t (*write) (const clap_ostream_t* stream, const void* buffer, uint64_t size);
};

struct clap_plugin_state_t
{
    bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
};

struct clap_host_state_t
{
    void (*mark_dirty) (const clap_host_t* host);
};

// Latency --------------------------------------------------------------------

inline constexpr const char* clapExtLatency = "clap.latency";

struct clap_plugin_latency_t
{
    uint32_t (*get) (const clap_plugin_t* plugin);
};

struct clap_host_latency_t
{
    void (*changed) (const clap_host_t* host);
};

// GUI -------------------------------------------------------------------------

inline constexpr const char* clapExtGui = "clap.gui";
inline constexpr const char* clapWindowApiX11 = "x11";

using clap_xwnd = unsigned long;

struct clap_window_t
{
    const char* api;
    // The members share one storage and api tells which is valid: for "x11" read x11, an X window
    // id rather than a pointer.
    union
    {
        void* cocoa;
        clap_xwnd x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints_t
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// create comes before the calls that size, parent or show the window, and destroy ends them.
// adjust_size only proposes the nearest size that works, writing it back through its pointers,
// while set_size applies one.
struct clap_plugin_gui_t
{
    bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin_t* plugin);
    bool (*set_scale) (const clap_plugin_t* plugin, double scale);
    bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin_t* plugin);
    bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title) (const clap_plugin_t* plugin, const char* title);
    bool (*show) (const clap_plugin_t* plugin);
    bool (*hide) (const clap_plugin_t* plugin);
};

struct clap_host_gui_t
{
    void (*resize_hints_changed) (const clap_host_t* host);
    bool (*request_resize) (const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host_t* host);
    bool (*request_hide) (const clap_host_t* host);
    void (*closed) (const clap_host_t* host, bool was_destroyed);
};

// POSIX file descriptors -----------------------------------------------------

inline constexpr const char* clapExtPosixFdSupport = "clap.posix-fd-support";

using clap_posix_fd_flags_t = uint32_t;
enum : clap_posix_fd_flags_t
{
    CLAP_POSIX_FD_READ = 1u << 0,
    CLAP_POSIX_FD_WRITE = 1u << 1,
    CLAP_POSIX_FD_ERROR = 1u << 2,
};

struct clap_plugin_posix_fd_support_t
{
    void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};

// The host's event loop watches the descriptor and calls the plug-in's on_fd when it is ready.
// Unregister it before closing, as the system may reuse the number.
struct clap_host_posix_fd_support_t
{
    bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd) (const clap_host_t* host, int fd);
};

// Timers ---------------------------------------------------------------------

inline constexpr const char* clapExtTimerSupport = "clap.timer-support";

struct clap_plugin_timer_support_t
{
    void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
};

// register_timer writes the new id through timer_id, and the host passes the same id to on_timer,
// which lets a plug-in tell several timers apart. The id is needed again to unregister.
struct clap_host_timer_support_t
{
    bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);
};

} // extern "C"
