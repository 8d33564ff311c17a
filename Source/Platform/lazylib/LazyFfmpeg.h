/*
 * Turns each listed FFmpeg name into an expression that yields a pointer to the real function, so
 * calling code keeps its ordinary syntax and argument checking. The first call at a given place
 * goes through lazylib::Symbol, which opens the library if need be; later calls there reuse the
 * stored pointer. FFmpeg's headers must come first because the macros take each type from the
 * declaration, and would rewrite the declarations themselves if defined earlier. A function
 * without a line here is referenced directly and must be resolved by the linker.
 */
#pragma once
// FFmpeg, opened on first use (see LazyLib.h). Include after FFmpeg's own
// headers; every FFmpeg function the platform calls is listed here, under
// the library that has it.
#include "lazylib/LazyLib.h"

// libavformat
#define av_find_best_stream KV_LAZY_FUNCTION(Avformat, av_find_best_stream)
// av_read_frame(context, packet) becomes a lambda call that returns the pointer, followed by
// (context, packet). The name inside its own macro is not expanded again, so both the declared
// type and the lookup string stay av_read_frame.
#define av_read_frame KV_LAZY_FUNCTION(Avformat, av_read_frame)
#define avformat_alloc_context KV_LAZY_FUNCTION(Avformat, avformat_alloc_context)
#define avformat_close_input KV_LAZY_FUNCTION(Avformat, avformat_close_input)
#define avformat_find_stream_info KV_LAZY_FUNCTION(Avformat, avformat_find_stream_info)
#define avformat_open_input KV_LAZY_FUNCTION(Avformat, avformat_open_input)
#define avformat_seek_file KV_LAZY_FUNCTION(Avformat, avformat_seek_file)
#define avio_alloc_context KV_LAZY_FUNCTION(Avformat, avio_alloc_context)
#define avio_context_free KV_LAZY_FUNCTION(Avformat, avio_context_free)

// libavcodec
#define av_packet_alloc KV_LAZY_FUNCTION(Avcodec, av_packet_alloc)
// The av_ prefix does not tell the library: the packet functions are in libavcodec, av_read_frame
// is in libavformat and av_malloc in libavutil.
#define av_packet_free KV_LAZY_FUNCTION(Avcodec, av_packet_free)
#define av_packet_move_ref KV_LAZY_FUNCTION(Avcodec, av_packet_move_ref)
#define av_packet_unref KV_LAZY_FUNCTION(Avcodec, av_packet_unref)
#define avcodec_alloc_context3 KV_LAZY_FUNCTION(Avcodec, avcodec_alloc_context3)
#define avcodec_find_decoder KV_LAZY_FUNCTION(Avcodec, avcodec_find_decoder)
#define avcodec_flush_buffers KV_LAZY_FUNCTION(Avcodec, avcodec_flush_buffers)
#define avcodec_free_context KV_LAZY_FUNCTION(Avcodec, avcodec_free_context)
#define avcodec_open2 KV_LAZY_FUNCTION(Avcodec, avcodec_open2)
#define avcodec_parameters_to_context KV_LAZY_FUNCTION(Avcodec, avcodec_parameters_to_context)
#define avcodec_receive_frame KV_LAZY_FUNCTION(Avcodec, avcodec_receive_frame)
#define avcodec_send_packet KV_LAZY_FUNCTION(Avcodec, avcodec_send_packet)

// libavutil
#define av_channel_layout_default KV_LAZY_FUNCTION(Avutil, av_channel_layout_default)
#define av_channel_layout_uninit KV_LAZY_FUNCTION(Avutil, av_channel_layout_uninit)
#define av_frame_alloc KV_LAZY_FUNCTION(Avutil, av_frame_alloc)
#define av_frame_free KV_LAZY_FUNCTION(Avutil, av_frame_free)
#define av_frame_unref KV_LAZY_FUNCTION(Avutil, av_frame_unref)
// Memory from av_malloc goes back through av_free or av_freep, not the C library's free.
#define av_free KV_LAZY_FUNCTION(Avutil, av_free)
#define av_freep KV_LAZY_FUNCTION(Avutil, av_freep)
#define av_get_bytes_per_sample KV_LAZY_FUNCTION(Avutil, av_get_bytes_per_sample)
#define av_get_packed_sample_fmt KV_LAZY_FUNCTION(Avutil, av_get_packed_sample_fmt)
#define av_log_set_level KV_LAZY_FUNCTION(Avutil, av_log_set_level)
#define av_malloc KV_LAZY_FUNCTION(Avutil, av_malloc)
#define av_rescale KV_LAZY_FUNCTION(Avutil, av_rescale)
#define av_rescale_q KV_LAZY_FUNCTION(Avutil, av_rescale_q)
#define av_rescale_q_rnd KV_LAZY_FUNCTION(Avutil, av_rescale_q_rnd)
#define av_sample_fmt_is_planar KV_LAZY_FUNCTION(Avutil, av_sample_fmt_is_planar)

// libswresample
#define swr_alloc_set_opts2 KV_LAZY_FUNCTION(Swresample, swr_alloc_set_opts2)
#define swr_convert KV_LAZY_FUNCTION(Swresample, swr_convert)
#define swr_free KV_LAZY_FUNCTION(Swresample, swr_free)
#define swr_init KV_LAZY_FUNCTION(Swresample, swr_init)

// libswscale
#define sws_freeContext KV_LAZY_FUNCTION(Swscale, sws_freeContext)
// May free the context passed in and return another, so callers must go on with the returned
// pointer.
#define sws_getCachedContext KV_LAZY_FUNCTION(Swscale, sws_getCachedContext)
#define sws_scale KV_LAZY_FUNCTION(Swscale, sws_scale)
