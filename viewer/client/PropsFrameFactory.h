#pragma once
// The property frame of a component, chosen by its kind: the components' library stays free of
// widgets, so the frames are made here rather than by the components themselves.

#include <memory>

class QWidget;

namespace tarvo::viewer {

class TAnyMasterCustom;
class TAnyTransportCustom;
class TBasePropsFrame;

// By TransportKind: 0 and 1 the RS frame, 2 the modem frame, 3 the trivial-FTP frame; null for
// a kind without a frame.
std::unique_ptr<TBasePropsFrame> CreatePropsFrame(const TAnyTransportCustom& transport,
                                                  QWidget* parent = nullptr);
// By MasterType: 0 the ModBus frame.
std::unique_ptr<TBasePropsFrame> CreatePropsFrame(const TAnyMasterCustom& master,
                                                  QWidget* parent = nullptr);

}  // namespace tarvo::viewer
