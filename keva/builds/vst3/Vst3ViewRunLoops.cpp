// KEVA's VST3 entry point: JUCE's plug-in factory, with each editor view
// given a run loop of its own on Linux.
//
// JUCE's VST3 client (7.0.5) shares one event handler among every instance
// of the library and keeps the hosts' run loops in a multiset, one entry per
// attached view; closing a view erases that run loop by value, which removes
// every entry of it. Hosts hand all views the same run loop (JUCE's own host
// does), so closing one KEVA editor detached JUCE's message queue and X
// connection from the host while other KEVA editors were still open: those
// stopped painting until another view attached. Here every view sees its
// own run loop object, forwarding to the host's, so the multiset holds
// distinct entries and closing one view leaves the others attached.
//
// Everything else is passed through unchanged: the factory, the edit
// controller (but for createView) and the view (but for setFrame).
//
// Threading: the host calls factory, controller and view on its UI thread,
// as VST3 requires; reference counts are atomic for hosts that release from
// other threads.

#undef GetPluginFactory

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

// JUCE's own entry point, renamed in KEVA's VST3 target (keva/builds/plugin.cmake).
extern "C" Steinberg::IPluginFactory* PLUGIN_API kevaJuceGetPluginFactory();

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

template <typename Interface>
bool answer (Interface* self, const TUID wanted, void** obj)
{
    if (! sameIid (wanted, Interface::iid) && ! sameIid (wanted, FUnknown::iid))
        return false;

    self->addRef();
    *obj = self;
    return true;
}

// A proxy's own reference count; it goes with its last reference.
template <typename Interface>
class Counted : public Interface
{
public:
    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --refCount;

        if (left == 0)
            delete this;

        return left;
    }

protected:
    virtual ~Counted() = default;

private:
    std::atomic<uint32> refCount { 1 };
};

class ViewProxy;

// The frame the view talks to: the host's frame, and a run loop that is
// this object (distinct for every view) forwarding to the host's.
class FrameProxy final : public IPlugFrame, public Linux::IRunLoop
{
public:
    FrameProxy (ViewProxy& v, IPlugFrame* h) : view (v), host (h)
    {
        host->queryInterface (Linux::IRunLoop::iid, (void**) &hostLoop);
    }

    ~FrameProxy()
    {
        if (hostLoop != nullptr)
            hostLoop->release();
    }

    tresult PLUGIN_API resizeView (IPlugView*, ViewRect* newSize) override;

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        return hostLoop->registerEventHandler (handler, fd);
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        return hostLoop->unregisterEventHandler (handler);
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        return hostLoop->registerTimer (handler, ms);
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        return hostLoop->unregisterTimer (handler);
    }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (answer<IPlugFrame> (this, wanted, obj))
            return kResultOk;

        if (sameIid (wanted, Linux::IRunLoop::iid))
        {
            if (hostLoop == nullptr)
            {
                *obj = nullptr;
                return kNoInterface;
            }

            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }

        return host->queryInterface (wanted, obj);
    }

    // Owned by its view, which outlives every use the view makes of it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    ViewProxy& view;
    IPlugFrame* host;
    Linux::IRunLoop* hostLoop = nullptr;
};

class ViewProxy final : public Counted<IPlugView>
{
public:
    explicit ViewProxy (IPlugView* i) : inner (i) {}

    ~ViewProxy() override
    {
        if (frame != nullptr)
            inner->setFrame (nullptr);

        inner->release();
    }

    tresult PLUGIN_API setFrame (IPlugFrame* hostFrame) override
    {
        // The old frame goes only after the view has let go of it.
        auto next = hostFrame != nullptr ? std::make_unique<FrameProxy> (*this, hostFrame) : nullptr;
        const auto result = inner->setFrame (next.get());
        hostFrameSeen = hostFrame;
        frame = std::move (next);
        return result;
    }

    tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override { return inner->isPlatformTypeSupported (type); }
    tresult PLUGIN_API attached (void* parent, FIDString type) override { return inner->attached (parent, type); }
    tresult PLUGIN_API removed() override { return inner->removed(); }
    tresult PLUGIN_API onWheel (float distance) override { return inner->onWheel (distance); }
    tresult PLUGIN_API onKeyDown (char16 key, int16 keyCode, int16 modifiers) override { return inner->onKeyDown (key, keyCode, modifiers); }
    tresult PLUGIN_API onKeyUp (char16 key, int16 keyCode, int16 modifiers) override { return inner->onKeyUp (key, keyCode, modifiers); }
    tresult PLUGIN_API getSize (ViewRect* size) override { return inner->getSize (size); }
    tresult PLUGIN_API onSize (ViewRect* newSize) override { return inner->onSize (newSize); }
    tresult PLUGIN_API onFocus (TBool state) override { return inner->onFocus (state); }
    tresult PLUGIN_API canResize() override { return inner->canResize(); }
    tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override { return inner->checkSizeConstraint (rect); }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (answer<IPlugView> (this, wanted, obj))
            return kResultOk;

        return inner->queryInterface (wanted, obj);
    }

    // The host knows this proxy, never the inner view.
    tresult resizeFromInner (ViewRect* newSize)
    {
        return hostFrameSeen != nullptr ? hostFrameSeen->resizeView (this, newSize) : kResultFalse;
    }

private:
    IPlugView* inner;
    IPlugFrame* hostFrameSeen = nullptr;
    std::unique_ptr<FrameProxy> frame;
};

tresult PLUGIN_API FrameProxy::resizeView (IPlugView*, ViewRect* newSize)
{
    return view.resizeFromInner (newSize);
}

class ControllerProxy final : public Counted<Vst::IEditController>
{
public:
    explicit ControllerProxy (Vst::IEditController* i) : inner (i) {}
    ~ControllerProxy() override { inner->release(); }

    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        auto* view = inner->createView (name);
        return view != nullptr ? new ViewProxy (view) : nullptr;
    }

    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }
    tresult PLUGIN_API setComponentState (IBStream* state) override { return inner->setComponentState (state); }
    tresult PLUGIN_API setState (IBStream* state) override { return inner->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }
    int32 PLUGIN_API getParameterCount() override { return inner->getParameterCount(); }
    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override { return inner->getParameterInfo (index, info); }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override { return inner->getParamStringByValue (id, value, text); }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override { return inner->getParamValueByString (id, text, value); }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override { return inner->normalizedParamToPlain (id, value); }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override { return inner->plainParamToNormalized (id, value); }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override { return inner->getParamNormalized (id); }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override { return inner->setParamNormalized (id, value); }
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override { return inner->setComponentHandler (handler); }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (answer<Vst::IEditController> (this, wanted, obj))
            return kResultOk;

        if (sameIid (wanted, IPluginBase::iid))
        {
            addRef();
            *obj = static_cast<IPluginBase*> (this);
            return kResultOk;
        }

        // The controller's other interfaces (IEditController2, IMidiMapping,
        // IUnitInfo, IConnectionPoint...) are JUCE's own.
        return inner->queryInterface (wanted, obj);
    }

private:
    Vst::IEditController* inner;
};

class FactoryProxy final : public IPluginFactory3
{
public:
    explicit FactoryProxy (IPluginFactory* i) : inner (i)
    {
        inner->queryInterface (IPluginFactory2::iid, (void**) &inner2);
        inner->queryInterface (IPluginFactory3::iid, (void**) &inner3);
    }

    ~FactoryProxy()
    {
        if (inner3 != nullptr) inner3->release();
        if (inner2 != nullptr) inner2->release();
        inner->release();
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        const auto result = inner->createInstance (cid, iid, obj);

        if (result == kResultOk && iid != nullptr && *obj != nullptr && sameIid (iid, Vst::IEditController::iid))
            *obj = static_cast<Vst::IEditController*> (new ControllerProxy (static_cast<Vst::IEditController*> (*obj)));

        return result;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override { return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented; }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override { return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented; }
    tresult PLUGIN_API setHostContext (FUnknown* context) override { return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented; }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (sameIid (wanted, FUnknown::iid) || sameIid (wanted, IPluginFactory::iid)
            || (inner2 != nullptr && sameIid (wanted, IPluginFactory2::iid))
            || (inner3 != nullptr && sameIid (wanted, IPluginFactory3::iid)))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override;
    uint32 PLUGIN_API release() override;

private:
    IPluginFactory* inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    std::atomic<uint32> refCount { 1 };
};

// One factory for the library, as JUCE keeps one: created on the first
// request, gone with the host's last reference.
std::mutex factoryLock;
FactoryProxy* factory = nullptr;

uint32 PLUGIN_API FactoryProxy::addRef()
{
    return ++refCount;
}

uint32 PLUGIN_API FactoryProxy::release()
{
    const std::lock_guard<std::mutex> lock { factoryLock };
    const auto left = --refCount;

    if (left == 0)
    {
        factory = nullptr;
        delete this;
    }

    return left;
}
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    const std::lock_guard<std::mutex> lock { factoryLock };

    if (factory != nullptr)
    {
        factory->addRef();
        return factory;
    }

    auto* inner = kevaJuceGetPluginFactory();

    if (inner == nullptr)
        return nullptr;

    factory = new FactoryProxy (inner);
    return factory;
}
