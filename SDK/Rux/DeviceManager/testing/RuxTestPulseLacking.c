/* A client library for the tests of the PulseAudio choice: it exports every function the
 * PulseAudio manager looks up except pa_proplist_gets, so loading it must fail on that one name.
 * The functions are never called (the manager checks the whole list before it uses any). */

#define RUX_TEST_NEVER_CALLED(name) \
    void name(void);                \
    void name(void) {}

RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_new)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_start)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_stop)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_free)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_get_api)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_lock)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_unlock)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_wait)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_signal)
RUX_TEST_NEVER_CALLED(pa_threaded_mainloop_accept)
RUX_TEST_NEVER_CALLED(pa_context_new)
RUX_TEST_NEVER_CALLED(pa_context_connect)
RUX_TEST_NEVER_CALLED(pa_context_disconnect)
RUX_TEST_NEVER_CALLED(pa_context_get_state)
RUX_TEST_NEVER_CALLED(pa_context_unref)
RUX_TEST_NEVER_CALLED(pa_context_set_state_callback)
RUX_TEST_NEVER_CALLED(pa_context_get_sink_info_list)
RUX_TEST_NEVER_CALLED(pa_context_get_source_info_list)
RUX_TEST_NEVER_CALLED(pa_context_get_card_info_list)
RUX_TEST_NEVER_CALLED(pa_context_subscribe)
RUX_TEST_NEVER_CALLED(pa_context_set_subscribe_callback)
RUX_TEST_NEVER_CALLED(pa_context_set_default_sink)
RUX_TEST_NEVER_CALLED(pa_context_set_default_source)
RUX_TEST_NEVER_CALLED(pa_context_get_source_info_by_name)
RUX_TEST_NEVER_CALLED(pa_context_set_source_volume_by_name)
RUX_TEST_NEVER_CALLED(pa_context_drain)
RUX_TEST_NEVER_CALLED(pa_context_get_server_info)
RUX_TEST_NEVER_CALLED(pa_operation_unref)
RUX_TEST_NEVER_CALLED(pa_operation_get_state)
RUX_TEST_NEVER_CALLED(pa_cvolume_set)
RUX_TEST_NEVER_CALLED(pa_cvolume_avg)
