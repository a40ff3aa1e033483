/*
 * Turns libserialport's null-terminated port array into PortInfo entries, with ids and product
 * name for USB ports.
 */
#include "serialport_lister.h"

#include <libserialport.h>

namespace tl2 {
namespace {

PortInfo describe(sp_port* port) {
  PortInfo info;
  info.path = sp_get_port_name(port);
  info.usb = sp_get_port_transport(port) == SP_TRANSPORT_USB;
  if (!info.usb) return info;
  int vid = 0;
  int pid = 0;
  if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
    info.vid = static_cast<std::uint16_t>(vid);
    info.pid = static_cast<std::uint16_t>(pid);
  }
  if (const char* product = sp_get_port_usb_product(port)) info.product = product;
  return info;
}

}  // namespace

std::optional<std::vector<PortInfo>> SerialportLister::list() const {
  sp_port** ports = nullptr;
  // A failed listing gives nullopt, which callers can tell from the empty vector of a system
  // without ports.
  if (sp_list_ports(&ports) != SP_OK) return std::nullopt;
  std::vector<PortInfo> listing;
  for (sp_port** port = ports; *port != nullptr; ++port) listing.push_back(describe(*port));
  // Frees the sp_port objects along with the array, so describe has to be done with them by now.
  sp_free_port_list(ports);
  return listing;
}

}  // namespace tl2
