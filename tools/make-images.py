#!/usr/bin/env python3
"""Renders every picture of the desktop program's resources from one table.

Usage: make-images.py ICON_THEME_DIR OWN_SVG_DIR OUTPUT_DIR

Each row of TABLE names a resource path (under ":/images/"), the size the widget paints it at,
the picture drawn into it and the look that tints it per state:

  icon:NAME    a symbolic icon of the icon theme (ICON_THEME_DIR/scalable/*/NAME.svg)
  own:NAME     a drawing of this project (OWN_SVG_DIR/NAME.svg): the mark, the logo
  text:TEXT    a short label (the keypad's digits)
  none         the look alone (panels, fields, frames, tiles)

The looks lay a background (a rounded face, a disc, a panel, a field frame) and tint the picture
with a foreground colour. Every picture is composed as one SVG document and rasterised by
rsvg-convert; the busy animation's frames are joined into a GIF and the texture is written as a
JPEG by ImageMagick's convert. The output folder receives images/..., images.qrc (the resource
list the program compiles in) and images.list ("path width height" per line, which the tests read).
The output is the same on every run.
"""

import concurrent.futures
import glob
import math
import os
import re
import subprocess
import sys

# State colours. A button's faces: regular, hover, pressed, disabled.
GREEN = "#26a048"
GREEN_HOVER = "#2fb955"
GREEN_PRESS = "#1b7a36"
RED = "#cc342e"
RED_HOVER = "#e0443d"
RED_PRESS = "#9c2520"
BLUE = "#2874cc"
BLUE_HOVER = "#3b88e0"
BLUE_PRESS = "#1d5699"
ORANGE = "#ec6018"
GREY = "#8a8a8a"
DISABLED = "#b4b4b4"
DARK = "#3c4048"
TOOLBAR = "#4a4f58"
TOOLBAR_PRESS = "#2c3036"
WHITE = "#ffffff"
FRAME_GREY = "#bebebe"
PANEL = "#ecece8"
PANEL_DARK = "#33373d"

# The looks of a button in its states, as (suffix, background, foreground).
PRESS_FACES = (("_reg", TOOLBAR, WHITE), ("_press", TOOLBAR_PRESS, WHITE))
ON_OFF = {"on": (GREEN, GREEN_PRESS), "off": (RED, RED_PRESS)}


def face(background, foreground=WHITE, radius=6):
    return ("face", background, foreground, radius)


def disc(background, foreground=WHITE):
    return ("disc", background, foreground, 0)


def glyph(foreground):
    return ("glyph", None, foreground, 0)


def panel(background, radius=8):
    return ("panel", background, None, radius)


def rows():
    """The table: (resource path, (width, height), picture, look)."""
    table = []

    def add(path, size, picture, look):
        table.append((path, size, picture, look))

    # The logo set and the tray, the project's own drawings.
    add("logoImage.png", (195, 179), "own:nabro-logo", ("plain", None, None, 0))
    for name, side in (("logo80x80", 80), ("logo40x40", 40), ("logo32x32", 32),
                       ("aboutLogo80x80", 80)):
        add(name + ".png", (side, side), "own:nabro-mark", face(BLUE, WHITE, side // 5))
    add("GuestLogin/nabro_logo_vertical.png", (164, 60), "own:nabro-logo-wide",
        ("plain", None, None, 0))
    add("NDWindow/logging_logo.png", (195, 179), "own:nabro-logo", ("plain", None, None, 0))
    add("FavoritesWindow/popup_nabro.png", (151, 50), "own:nabro-logo-wide",
        ("ground", WHITE, None, 0))
    add("NDWindow/popup_nabro.png", (282, 93), "own:nabro-logo-wide", ("ground", WHITE, None, 0))
    add("trayIcon_disabled.png", (32, 32), "own:nabro-mark", disc(GREY))
    add("trayIcon_enabled.png", (32, 32), "own:nabro-mark", disc(GREEN))
    add("trayIcon_registered.png", (32, 32), "own:nabro-mark", disc(BLUE))
    for frame in range(6):
        add("trayIcon_logging_in_%d.png" % frame, (32, 32), "own:nabro-mark",
            ("wedge", GREY, WHITE, frame))
    for frame in range(8):
        add("loggingIn.gif#%d" % frame, (24, 24), "none", ("spinner", BLUE, None, frame))
    add("NDWindow/loader.png", (32, 32), "icon:emblem-synchronizing-symbolic", glyph(BLUE))

    # The call window's toolbar: a stem per state, each with its regular and pressed face.
    toolbar = {
        "participants_on": ("system-users-symbolic", BLUE),
        "participants_off": ("system-users-symbolic", None),
        "chat_on": ("chat-message-new-symbolic", BLUE),
        "chat_off": ("chat-message-new-symbolic", None),
        "layout_central": ("view-dual-symbolic", None),
        "layout_grid": ("view-grid-symbolic", None),
        "maximize": ("view-fullscreen-symbolic", None),
        "restore": ("view-restore-symbolic", None),
        "share_off": ("video-display-symbolic", None),
        "share_on": ("video-display-symbolic", GREEN),
        "toggle_on": ("video-joined-displays-symbolic", GREEN),
        "toggle_off": ("video-joined-displays-symbolic", None),
        "preview_on": ("avatar-default-symbolic", None),
        "preview_off": ("avatar-default-symbolic", RED),
        "volume_on": ("audio-volume-high-symbolic", None),
        "volume_mute": ("audio-volume-muted-symbolic", RED),
        "mic_on": ("audio-input-microphone-symbolic", None),
        "mic_user_mute": ("microphone-disabled-symbolic", RED),
        "mic_server_mute": ("microphone-disabled-symbolic", ORANGE),
        "mic_serveruser_mute": ("microphone-disabled-symbolic", RED_PRESS),
        "camera_on": ("camera-web-symbolic", None),
        "camera_useroff": ("camera-disabled-symbolic", RED),
        "camera_serveroff": ("camera-disabled-symbolic", ORANGE),
        "camera_userserveroff": ("camera-disabled-symbolic", RED_PRESS),
        "config": ("emblem-system-symbolic", None),
        "endcall": ("call-stop-symbolic", RED),
    }
    for stem, (icon, accent) in toolbar.items():
        regular = accent or TOOLBAR
        add("toolbar/tb_%s_reg.png" % stem, (55, 47), "icon:" + icon, face(regular))
        add("toolbar/tb_%s_press.png" % stem, (55, 47), "icon:" + icon,
            face(TOOLBAR_PRESS if accent is None else darker(accent)))
    for stem, icon in (("participants_off", "system-users-symbolic"),
                       ("chat_off", "chat-message-new-symbolic")):
        add("toolbar/tb_%s_reg_disabled.png" % stem, (55, 47), "icon:" + icon,
            face(DISABLED, "#e8e8e8"))
    add("toolbar/tb_mic_remote_disabled.png", (55, 47), "icon:microphone-disabled-symbolic",
        face(DISABLED, ORANGE))
    add("toolbar/tb_camera_remote_disabled.png", (55, 47), "icon:camera-disabled-symbolic",
        face(DISABLED, ORANGE))
    add("toolbar/tb_lecture_hand_on.png", (55, 47), "icon:emoji-people-symbolic", face(GREEN))
    add("toolbar/tb_lecture_hand_off.png", (55, 47), "icon:emoji-people-symbolic", face(TOOLBAR))
    add("toolbar/tb_arrow_reg.png", (55, 47), "icon:pan-down-symbolic", ("arrow", None, WHITE, 0))
    add("toolbar/tb_arrow_press.png", (55, 47), "icon:pan-down-symbolic",
        ("arrow", None, "#9fc7f2", 0))
    # The clock stands on the toolbar's white panel, its text from x 38 on: a dark mark left of it.
    add("toolbar/tb_clock.png", (55, 47), "icon:appointment-soon-symbolic",
        ("mark", None, DARK, 0))
    add("toolbar/tb_timer.png", (55, 47), "icon:alarm-symbolic", ("mark", None, DARK, 0))
    add("toolbar/floating_toolbar_bg.png", (716, 57), "none", panel(PANEL_DARK, 10))
    add("toolbar/toast_bg.png", (614, 60), "none", panel(PANEL_DARK, 12))
    add("toolbar/tb_dropdown_slider_config.png", (58, 181), "none", panel(PANEL_DARK, 6))
    add("toolbar/tb_dropdown_slider_energy_strip.png", (6, 120), "none", ("strip", None, None, 0))
    add("toolbar/tb_dropdown_slider_config_cog_reg.png", (58, 30), "icon:emblem-system-symbolic",
        face(TOOLBAR, WHITE, 4))
    add("toolbar/tb_dropdown_slider_config_cog_press.png", (58, 30),
        "icon:emblem-system-symbolic", face(TOOLBAR_PRESS, WHITE, 4))
    add("toolbar/tb_dropdown_slider_config_knob.png", (26, 15), "none", panel("#d8d8d4", 4))

    # The mute status toolbar and the popover's and guest window's mute buttons.
    for name, icon in (("cameraMute", "camera-disabled-symbolic"),
                       ("microphoneMute", "microphone-disabled-symbolic"),
                       ("speakerMute", "audio-volume-muted-symbolic")):
        add("CallWindow/%s.png" % name, (24, 24), "icon:" + icon, disc(RED))
    mute = "FavoritesWindow-4-2014/PopoverMute/"
    for name, icon, width, off in (
            ("tb_camera_on", "camera-web-symbolic", 30, False),
            ("tb_camera_useroff", "camera-disabled-symbolic", 30, True),
            ("tb_mic_on", "audio-input-microphone-symbolic", 30, False),
            ("tb_mic_user_mute", "microphone-disabled-symbolic", 30, True),
            ("tb_volume_on", "audio-volume-high-symbolic", 34, False),
            ("tb_volume_mute", "audio-volume-muted-symbolic", 34, True)):
        regular, pressed = ON_OFF["off" if off else "on"]
        add(mute + name + "_reg.png", (width, 30), "icon:" + icon, face(regular))
        add(mute + name + "_press.png", (width, 30), "icon:" + icon, face(pressed))

    # The call window's image buttons: regular and pressed.
    for path, icon, size in (("CallWindow/btn_add", "list-add-symbolic", (30, 30)),
                             ("CallWindow/btn_email", "mail-unread-symbolic", (30, 30)),
                             ("CallWindow/btn_back", "go-previous-symbolic", (30, 30)),
                             ("attendee_dtmf", "input-dialpad-symbolic", (30, 30)),
                             ("control_meeting", "emblem-system-symbolic", (30, 30)),
                             ("CallWindow/chat_send", "mail-send-symbolic", (30, 30))):
        pressed = "_tap" if path.startswith("CallWindow/btn_") else "_press"
        regular = "_reg" if path == "CallWindow/chat_send" else ""
        add(path + regular + ".png", size, "icon:" + icon, face(BLUE))
        add(path + pressed + ".png", size, "icon:" + icon, face(BLUE_PRESS))
    add("FavoritesWindow/x.png", (16, 16), "icon:window-close-symbolic", glyph(DARK))
    add("FavoritesWindow/x_pressed.png", (16, 16), "icon:window-close-symbolic", glyph(RED))
    add("active_speaker.png", (24, 24), "icon:audio-speakers-symbolic", disc(GREEN))
    add("contact_sharing.png", (16, 16), "icon:video-display-symbolic", glyph(GREEN))

    # The share menu.
    add("share_screen.png", (48, 36), "icon:video-display-symbolic", face(TOOLBAR, WHITE, 4))
    add("share_no_icon.png", (48, 36), "icon:image-x-generic-symbolic", face(DISABLED, WHITE, 4))
    add("share_start.png", (24, 24), "icon:media-playback-start-symbolic", disc(GREEN))
    add("share_stop.png", (24, 24), "icon:media-playback-stop-symbolic", disc(RED))
    add("share_exit.png", (24, 24), "icon:window-close-symbolic", disc(GREY))

    # The participant rows: camera, microphone, chat and disconnect in their states.
    for stem, icon, accent in (("ic_cam", "camera-web-symbolic", DARK),
                               ("ic_cam_off", "camera-disabled-symbolic", RED),
                               ("ic_mic", "audio-input-microphone-symbolic", DARK),
                               ("ic_mic_mute", "microphone-disabled-symbolic", RED),
                               ("ic_chat", "chat-message-new-symbolic", DARK),
                               ("ic_disconnect", "call-stop-symbolic", RED)):
        add(stem + ".png", (24, 24), "icon:" + icon, glyph(accent))
        add(stem + "_hi.png", (24, 24), "icon:" + icon, glyph(BLUE))
        add(stem + "_touch.png", (24, 24), "icon:" + icon, glyph(BLUE_PRESS))
    for stem, icon in (("attendee_cam", "camera-web-symbolic"),
                       ("attendee_chat", "chat-message-new-symbolic")):
        suffix = "_p" if stem == "attendee_chat" else ""
        add(stem + suffix + ".png", (24, 24), "icon:" + icon, glyph(DARK))
        add(stem + "_hi" + suffix + ".png", (24, 24), "icon:" + icon, glyph(BLUE))
        add(stem + "_press" + suffix + ".png", (24, 24), "icon:" + icon, glyph(BLUE_PRESS))
    add("privateChatIcon.png", (16, 16), "icon:chat-message-new-symbolic", glyph(BLUE))

    # The status and alarm badges of the call window.
    for name, icon, colour, side in (
            ("call_icon_alarm_orange", "dialog-warning-symbolic", ORANGE, 16),
            ("call_icon_alarm_orange_large", "dialog-warning-symbolic", ORANGE, 32),
            ("call_icon_alarm_red", "dialog-warning-symbolic", RED, 16),
            ("call_icon_alarm_red_large", "dialog-warning-symbolic", RED, 32),
            ("call_icon_recording", "media-record-symbolic", RED, 32),
            ("call_icon_recording_small", "media-record-symbolic", RED, 16),
            ("call_icon_secure", "changes-prevent-symbolic", GREEN, 32),
            ("call_icon_secure_small", "changes-prevent-symbolic", GREEN, 16),
            ("call_icon_webcasting", "network-transmit-symbolic", BLUE, 32),
            ("call_icon_webcasting_small", "network-transmit-symbolic", BLUE, 16),
            ("status_icon_warning", "dialog-warning-symbolic", ORANGE, 32),
            ("deviceRecommendation", "dialog-information-symbolic", BLUE, 16)):
        add(name + ".png", (side, side), "icon:" + icon, glyph(colour))
    add("status_icon_info.png", (32, 32), "text:i", disc(BLUE))
    add("btn_lock_off.png", (24, 24), "icon:changes-allow-symbolic", glyph(DARK))
    add("btn_lock_on.png", (24, 24), "icon:changes-prevent-symbolic", glyph(RED))

    # The room details window.
    for name, icon in (("btn_copy", "edit-copy-symbolic"), ("btn_new", "document-new-symbolic"),
                       ("btn_remove", "list-remove-symbolic")):
        add(name + ".png", (30, 30), "icon:" + icon, face(BLUE))
    add("btn_copy_tap.png", (30, 30), "icon:edit-copy-symbolic", face(BLUE_PRESS))
    add("btn_copy_disabled.png", (30, 30), "icon:edit-copy-symbolic", face(DISABLED))

    # The DTMF keypad and the far-end camera pad: regular, hover and pressed.
    add("DTMF/DTMF_background.png", (140, 197), "none", panel(PANEL_DARK, 10))
    for key, label in [(str(n), str(n)) for n in range(10)] + [("star", "*"), ("pound", "#")]:
        for suffix, background in (("", TOOLBAR), ("_hi", BLUE), ("_press", BLUE_PRESS)):
            add("DTMF/%s%s.png" % (key, suffix), (40, 40), "text:" + label,
                face(background, WHITE, 20))
    add("fecc_background_top_left.png", (176, 164), "none", panel(PANEL_DARK, 16))
    add("fecc_background_bottom_left.png", (176, 164), "none", panel(PANEL_DARK, 16))
    for name, icon in (("up", "go-up-symbolic"), ("down", "go-down-symbolic"),
                       ("left", "go-previous-symbolic"), ("right", "go-next-symbolic"),
                       ("zoom_in", "zoom-in-symbolic"), ("zoom_out", "zoom-out-symbolic")):
        for suffix, background in (("", TOOLBAR), ("_hi", BLUE), ("_press", BLUE_PRESS)):
            add("fecc_button_%s%s.png" % (name, suffix), (36, 36), "icon:" + icon,
                face(background, WHITE, 18))

    # The favourites window, its rows and its popover.
    fav = "FavoritesWindow-4-2014/"
    add(fav + "btn_green.png", (133, 34), "none", face(GREEN))
    add(fav + "btn_green_tap.png", (133, 34), "none", face(GREEN_PRESS))
    add(fav + "btn_green_disabled.png", (133, 34), "none", face(DISABLED))
    for stem, icon in (("btn_lock_off", "changes-allow-symbolic"),
                       ("btn_lock_on", "changes-prevent-symbolic"),
                       ("btn_mail", "mail-unread-symbolic"), ("btn_more", "view-more-symbolic"),
                       ("btn_settings", "emblem-system-symbolic"),
                       ("btn_meeting", "x-office-calendar-symbolic")):
        add(fav + stem + ".png", (30, 30), "icon:" + icon, glyph(DARK))
        add(fav + stem + "_rollover.png", (30, 30), "icon:" + icon, glyph(BLUE))
        add(fav + stem + "_tap.png", (30, 30), "icon:" + icon, glyph(BLUE_PRESS))
    add(fav + "star_on.png", (30, 30), "icon:starred-symbolic", glyph(ORANGE))
    add(fav + "star_on_rollover.png", (30, 30), "icon:starred-symbolic", glyph("#f5903f"))
    for kind, side in (("list", 16), ("detail", 24)):
        for state, icon, colour in (("contact_available", "avatar-default-symbolic", GREEN),
                                    ("contact_busy", "avatar-default-symbolic", RED),
                                    ("contact_external", "avatar-default-symbolic", BLUE),
                                    ("contact_offline", "avatar-default-symbolic", GREY),
                                    ("room_empty", "system-users-symbolic", GREY),
                                    ("room_occupied", "system-users-symbolic", GREEN),
                                    ("room_full", "system-users-symbolic", RED),
                                    ("room_lock", "changes-prevent-symbolic", ORANGE),
                                    ("room_pin", "dialog-password-symbolic", BLUE)):
            add("%s%s_%s.png" % (fav, kind, state), (side, side), "icon:" + icon, glyph(colour))
    for side, icon in (("left", "pan-start-symbolic"), ("right", "pan-end-symbolic")):
        add(fav + "popover_%s_arrow.png" % side, (12, 24), "icon:" + icon, glyph(WHITE))
    for state, colour in (("inactive", GREY), ("rollover", DARK), ("active", BLUE)):
        add(fav + "searchicon_%s.png" % state, (16, 16), "icon:system-search-symbolic",
            glyph(colour))
    old = "FavoritesWindow/"
    add(old + "add_fav.png", (24, 24), "icon:star-new-symbolic", glyph(GREY))
    add(old + "add_fav_pressed.png", (24, 24), "icon:star-new-symbolic", glyph(ORANGE))
    add(old + "green_check.png", (24, 24), "icon:object-select-symbolic", glyph(GREEN))
    add(old + "popover_divider.png", (200, 2), "none", panel("#d0d0cc", 0))
    add(old + "popover_fill.png", (32, 32), "none", panel(WHITE, 0))
    # Repeated over every client area: a tile without a frame, so that no line marks its edges.
    add(old + "background.png", (320, 480), "none", ("tile", PANEL, None, 0))
    add(old + "button.png", (133, 34), "none", face(BLUE))
    add(old + "button_tapped.png", (133, 34), "none", face(BLUE_PRESS))
    add(old + "searching_leftbound.png", (12, 28), "none", ("field", FRAME_GREY, None, 5))
    add(old + "searching_rightbound.png", (12, 28), "none", ("field", FRAME_GREY, None, 5))

    # The sign-in windows' frames and buttons.
    add("GuestLogin/login_btn_short.png", (133, 34), "none", face(GREEN))
    add("GuestLogin/login_btn_short_tap.png", (133, 34), "none", face(GREEN_PRESS))
    add("GuestLogin/login_btn_short_disabled.png", (133, 34), "none", face(GREY))
    add("GuestLogin/login_guest_input.png", (274, 37), "none", ("field", FRAME_GREY, None, 5))
    add("GuestLogin/login_guest_input_active.png", (274, 37), "none", ("field", BLUE, None, 5))
    add("NDWindow/green_button.png", (175, 49), "none", face(GREEN))
    add("NDWindow/green_button_tap.png", (175, 49), "none", face(GREEN_PRESS))
    add("NDWindow/box_checked.png", (20, 20), "icon:object-select-symbolic",
        ("box", WHITE, GREEN, 3))
    add("NDWindow/box_unchecked.png", (20, 20), "none", ("box", WHITE, None, 3))
    add("NDWindow/logging_bg.png", (400, 300), "none", panel(PANEL, 0))
    add("DISA/login_banner_bg.png", (537, 371), "none", ("framed", "#f6f7f9", None, 0))
    # The table of recent sign-in attempts: a rule under the title (y 30) and under the headers
    # (y 58), a thin rule between the five row bands (60 + 28 x row, 26 high), column rules at
    # x 172 and 358.
    add("DISA/welcome_banner_table.png", (537, 200), "none", ("table", "#f6f7f9", None, 0))
    add("WaitingRoom.png", (400, 400), "own:nabro-mark", ("banner", PANEL, BLUE, 0))
    add("metal-texture-bright.jpg", (256, 256), "none", ("brushed", None, None, 0))

    # The configuration window's sections and the pattern of a list that needs a selection.
    for name, icon in (("status", "dialog-information-symbolic"),
                       ("network", "network-workgroup-symbolic"),
                       ("devices", "audio-input-microphone-symbolic"),
                       ("video", "camera-web-symbolic"), ("options", "preferences-other-symbolic")):
        add("config_section_%s.png" % name, (32, 32), "icon:" + icon, disc(BLUE))
    add("deviceSelectionNeededPattern.png", (16, 16), "none", ("stripes", RED, None, 0))

    # The statistics window's CPU gauge: dial, needle and peak marker.
    for part in ("bk", "hand", "bug"):
        add("stats_cpu_gauge_%s.png" % part, (150, 150), "none", ("gauge", None, None, part))
    return table


def darker(colour):
    value = int(colour[1:], 16)
    parts = [int(((value >> shift) & 0xFF) * 0.75) for shift in (16, 8, 0)]
    return "#%02x%02x%02x" % tuple(parts)


class Sources:
    def __init__(self, theme, own):
        self.theme = theme
        self.own = own

    def svg(self, picture):
        """The inner markup and view box of a picture's SVG, its colours left to the caller."""
        kind, _, name = picture.partition(":")
        if kind == "icon":
            # Older releases of the theme keep the symbolic icons under scalable/, newer ones
            # under symbolic/.
            found = sorted(glob.glob(os.path.join(self.theme, "scalable", "*", name + ".svg")) +
                           glob.glob(os.path.join(self.theme, "symbolic", "*", name + ".svg")))
            if not found:
                raise SystemExit("make-images.py: the icon theme has no %s" % name)
            path = found[0]
        else:
            path = os.path.join(self.own, name + ".svg")
        with open(path, encoding="utf-8") as source:
            text = source.read()
        text = re.sub(r"<\?xml[^>]*\?>|<!--.*?-->", "", text, flags=re.S)
        head = re.search(r"<svg[^>]*>", text)
        box = re.search(r'viewBox="([^"]+)"', head.group(0))
        inner = text[head.end():text.rindex("</svg>")]
        view = [float(v) for v in box.group(1).replace(",", " ").split()] if box else [0, 0, 16, 16]
        return inner, view


def tinted(inner, colour):
    """A one-colour picture in the given colour; opacities are kept."""
    inner = re.sub(r"#[0-9a-fA-F]{6}\b|#[0-9a-fA-F]{3}\b", colour, inner)
    return '<g fill="%s" color="%s">%s</g>' % (colour, colour, inner)


def placed(sources, picture, colour, x, y, side):
    inner, view = sources.svg(picture)
    scale = side / max(view[2], view[3])
    body = tinted(inner, colour) if colour else inner
    return '<g transform="translate(%.3f %.3f) scale(%.5f) translate(%.3f %.3f)">%s</g>' % (
        x, y, scale, -view[0], -view[1], body)


def centred(sources, picture, colour, width, height, share):
    side = round(min(width, height) * share)
    if picture.startswith("text:"):
        return ('<text x="%.1f" y="%.1f" text-anchor="middle" font-family="DejaVu Sans" '
                'font-weight="bold" font-size="%d" fill="%s">%s</text>') % (
                    width / 2.0, height / 2.0 + side * 0.36, side, colour,
                    picture[5:].replace("&", "&amp;"))
    if picture == "none":
        return ""
    return placed(sources, picture, colour, (width - side) / 2.0, (height - side) / 2.0, side)


def gauge(part):
    """The CPU gauge: 217 degrees of scale, 0 at the lower left, clockwise over 50 at the top.
    Only the needle is black and only the marker orange, so a painted gauge reads back."""
    c = 75.0

    def at(value, radius):
        degrees = -108.5 + 217.0 * value / 100.0
        radians = math.radians(degrees)
        return c + math.sin(radians) * radius, c - math.cos(radians) * radius

    if part == "hand":
        angle = -108.5
        return ('<g transform="rotate(%.2f 75 75)"><polygon points="72.5,75 77.5,75 75.75,17 '
                '74.25,17" fill="#000000"/></g><circle cx="75" cy="75" r="5" fill="#000000"/>'
                % angle)
    if part == "bug":
        return ('<g transform="rotate(-108.5 75 75)"><polygon points="75,12 70.5,4 79.5,4" '
                'fill="%s"/></g>' % ORANGE)
    marks = ['<circle cx="75" cy="75" r="74" fill="#969696"/>',
             '<circle cx="75" cy="75" r="71" fill="#ecece8"/>']
    for value in range(0, 101, 5):
        inner = 60 if value % 10 == 0 else 64
        x0, y0 = at(value, inner)
        x1, y1 = at(value, 69)
        marks.append('<line x1="%.2f" y1="%.2f" x2="%.2f" y2="%.2f" stroke="#707070" '
                     'stroke-width="2"/>' % (x0, y0, x1, y1))
    for value in range(0, 101, 10):
        x, y = at(value, 47)
        marks.append('<text x="%.2f" y="%.2f" text-anchor="middle" font-family="DejaVu Sans" '
                     'font-size="10" fill="#707070">%d</text>' % (x, y + 3.5, value))
    marks.append('<text x="75" y="102" text-anchor="middle" font-family="DejaVu Sans" '
                 'font-size="12" fill="#707070">%</text>')
    marks.append('<text x="75" y="120" text-anchor="middle" font-family="DejaVu Sans" '
                 'font-weight="bold" font-size="12" fill="#707070">CPU</text>')
    return "".join(marks)


def compose(sources, size, picture, look):
    width, height = size
    kind, background, foreground, extra = look
    body = []
    if kind == "plain":
        inner, view = sources.svg(picture)
        body = ['<svg x="0" y="0" width="%d" height="%d" viewBox="%s" '
                'preserveAspectRatio="xMidYMid meet">%s</svg>'
                % (width, height, " ".join("%g" % v for v in view), inner)]
    elif kind == "face":
        body.append('<rect width="%d" height="%d" rx="%d" fill="%s"/>' % (
            width, height, extra, background))
        body.append(centred(sources, picture, foreground, width, height, 0.6))
    elif kind == "disc":
        r = min(width, height) / 2.0
        body.append('<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (width / 2, height / 2,
                                                                     r - 0.5, background))
        body.append(centred(sources, picture, foreground, width, height, 0.58))
    elif kind == "wedge":
        # The grey disc with its N-th sixth green, counted clockwise from the top: a turning wheel.
        r = min(width, height) / 2.0 - 0.5
        cx, cy = width / 2.0, height / 2.0
        a0, a1 = math.radians(60 * extra), math.radians(60 * (extra + 1))
        body.append('<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, r, background))
        body.append('<path d="M %g %g L %.3f %.3f A %g %g 0 0 1 %.3f %.3f Z" fill="%s"/>' % (
            cx, cy, cx + r * math.sin(a0), cy - r * math.cos(a0), r, r,
            cx + r * math.sin(a1), cy - r * math.cos(a1), GREEN))
        body.append(centred(sources, picture, foreground, width, height, 0.58))
    elif kind == "glyph":
        body.append(centred(sources, picture, foreground, width, height, 0.8))
    elif kind == "mark":
        # A 24 px mark in the left part, level with the text beside it.
        body.append(placed(sources, picture, foreground, 9, 12, 24))
    elif kind == "arrow":
        # Drawn over the button's own area, in the arrow zone at (18, 8) 20 x 12.
        body.append(placed(sources, picture, foreground, 22, 6, 12))
    elif kind == "panel":
        body.append('<rect width="%d" height="%d" rx="%d" fill="%s"/>' % (
            width, height, extra, background))
        if height >= 16 and width >= 16:
            body.append('<rect x="0.5" y="0.5" width="%g" height="%g" rx="%d" fill="none" '
                        'stroke="#000000" stroke-opacity="0.25"/>' % (width - 1, height - 1,
                                                                      extra))
    elif kind == "tile":
        body.append('<rect width="%d" height="%d" fill="%s"/>' % (width, height, background))
    elif kind == "banner":
        body.append('<rect width="%d" height="%d" rx="%d" fill="%s"/>' % (
            width, height, extra, background))
        side = min(width, height) * 0.7
        body.append(placed(sources, picture, foreground, (width - side) / 2.0,
                           (height - side) / 2.0, side))
    elif kind == "ground":
        inner, view = sources.svg(picture)
        body = ['<rect width="%d" height="%d" fill="%s"/>' % (width, height, background),
                '<svg x="4" y="4" width="%d" height="%d" viewBox="%s" '
                'preserveAspectRatio="xMidYMid meet">%s</svg>'
                % (width - 8, height - 8, " ".join("%g" % v for v in view), inner)]
    elif kind in ("framed", "table"):
        # A one-pixel border on whole pixels.
        body.append('<rect width="%d" height="%d" fill="#c8ccd2"/>' % (width, height))
        body.append('<rect x="1" y="1" width="%d" height="%d" fill="%s"/>' % (
            width - 2, height - 2, background))
        if kind == "table":
            body.append('<rect x="1" y="32" width="%d" height="26" fill="#eaedf1"/>' % (width - 2))
            for y in (30, 58):
                body.append('<rect x="1" y="%d" width="%d" height="1" fill="#c8ccd2"/>' % (
                    y, width - 2))
            for row in range(5):
                body.append('<rect x="1" y="%d" width="%d" height="2" fill="#d6dae0"/>' % (
                    60 + 28 * row + 26, width - 2))
            for x in (172, 358):
                body.append('<rect x="%d" y="31" width="1" height="%d" fill="#d6dae0"/>' % (
                    x, height - 32))
    elif kind == "field":
        body.append('<rect width="%d" height="%d" rx="%d" fill="%s"/>' % (
            width, height, extra, background))
        body.append('<rect x="1.5" y="1.5" width="%g" height="%g" rx="%d" fill="#ffffff"/>' % (
            width - 3, height - 3, max(0, extra - 1)))
    elif kind == "box":
        body.append('<rect x="0.5" y="0.5" width="%g" height="%g" rx="%d" fill="%s" '
                    'stroke="%s"/>' % (width - 1, height - 1, extra, background, GREY))
        if foreground:
            body.append(centred(sources, picture, foreground, width, height, 0.8))
    elif kind == "strip":
        body.append('<defs><linearGradient id="g" x1="0" y1="1" x2="0" y2="0">'
                    '<stop offset="0" stop-color="%s"/><stop offset="0.7" stop-color="#e0c020"/>'
                    '<stop offset="1" stop-color="%s"/></linearGradient></defs>'
                    '<rect width="%d" height="%d" rx="2" fill="url(#g)"/>' % (
                        GREEN, RED, width, height))
    elif kind == "stripes":
        body.append('<rect width="16" height="16" fill="#ffebeb" fill-opacity="0.24"/>')
        for offset in (-16, -8, 0, 8, 16):
            body.append('<polygon points="%d,0 %d,0 %d,16 %d,16" fill="%s" fill-opacity="0.35"/>'
                        % (offset + 16, offset + 19, offset + 3, offset, background))
    elif kind == "spinner":
        cx, cy = width / 2.0, height / 2.0
        for dot in range(8):
            angle = math.radians(45 * dot)
            opacity = 0.2 + 0.8 * (((dot - extra) % 8) == 0) + 0.1 * ((extra - dot) % 8 < 3)
            body.append('<circle cx="%.3f" cy="%.3f" r="2.2" fill="%s" fill-opacity="%.2f"/>' % (
                cx + 8 * math.sin(angle), cy - 8 * math.cos(angle), background, min(1, opacity)))
    elif kind == "brushed":
        body.append('<rect width="%d" height="%d" fill="#c8ccd0"/>' % (width, height))
        for row in range(0, height, 2):
            shade = 180 + (row * 37 % 50)
            body.append('<rect y="%d" width="%d" height="1" fill="#%02x%02x%02x" '
                        'fill-opacity="0.6"/>' % (row, width, shade, shade, shade + 4))
    elif kind == "gauge":
        body.append(gauge(extra))
    else:
        raise SystemExit("make-images.py: unknown look %s" % kind)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
            'viewBox="0 0 %d %d">%s</svg>' % (width, height, width, height, "".join(body)))


def render(svg, target, size):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    subprocess.run(["rsvg-convert", "--format=png", "--width=%d" % size[0],
                    "--height=%d" % size[1], "--output", target],
                   input=svg.encode("utf-8"), check=True)


def main(arguments):
    if len(arguments) != 4:
        sys.stderr.write(__doc__)
        return 2
    sources = Sources(arguments[1], arguments[2])
    out = arguments[3]
    table = rows()
    paths = [row[0] for row in table]
    duplicates = sorted({p for p in paths if paths.count(p) > 1})
    if duplicates:
        raise SystemExit("make-images.py: listed twice: %s" % ", ".join(duplicates))
    jobs = []
    frames = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for path, size, picture, look in table:
            svg = compose(sources, size, picture, look)
            if "#" in path:
                name, _, index = path.partition("#")
                target = os.path.join(out, "frames", "%s-%s.png" % (name, index))
                frames.setdefault(name, []).append(target)
            elif path.endswith(".jpg"):
                target = os.path.join(out, "frames", path[:-4] + ".png")
                frames[path] = [target]
            else:
                target = os.path.join(out, "images", path)
            jobs.append(pool.submit(render, svg, target, size))
        for job in jobs:
            job.result()
    for name, parts in frames.items():
        target = os.path.join(out, "images", name)
        if name.endswith(".gif"):
            command = ["convert", "-delay", "10", "-loop", "0", "-dispose", "Background"]
            command += parts + ["-strip", target]
        else:
            command = ["convert", parts[0], "-strip", "-quality", "90", target]
        subprocess.run(command, check=True)
    sizes = {}
    for path, size, _, _ in table:
        sizes.setdefault(path.partition("#")[0], size)
    with open(os.path.join(out, "images.list"), "w", encoding="utf-8") as listing:
        for path, size in sorted(sizes.items()):
            listing.write("%s %d %d\n" % (path, size[0], size[1]))
    with open(os.path.join(out, "images.qrc"), "w", encoding="utf-8") as qrc:
        qrc.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n  <qresource prefix="/images">\n')
        for path in sorted(sizes):
            qrc.write('    <file alias="%s">%s</file>\n'
                      % (path, os.path.join(os.path.abspath(out), "images", path)))
        qrc.write("  </qresource>\n</RCC>\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
