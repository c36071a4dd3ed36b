#pragma once
// Test support: remote participants and their sources as the media client's selection and source
// events would hand them to a renderer, without a conference: each participant has renderer data
// (with a selection position) and source handles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxAppRendererInternal.h"
#include "RuxRemoteParticipant.h"

class Remotes
{
public:
    explicit Remotes(RuxAppRenderer* renderer) : renderer_(renderer) {}
    ~Remotes() { Clear(); }
    // A participant with one source of type, at position (24: not selected).
    RuxRemoteSource* Add(uint32_t type, uint32_t position)
    {
        return AddParticipant({type}, position).front();
    }
    // A participant with one source per type, in order. keepListed leaves the sources in the
    // participant's own list, as the media client lists them (taken out again at Clear, since the
    // list and each source's participant hold each other).
    // With selfOf, the participant carries that local participant's own URI: it is this endpoint.
    std::vector<RuxRemoteSource*> AddParticipant(const std::vector<uint32_t>& types,
                                                 uint32_t position, bool keepListed = false,
                                                 RuxLocalParticipant* selfOf = nullptr)
    {
        auto* e = new Entry;
        const std::string name = "p" + std::to_string(entries_.size());
        RuxVector_RuxSource sources;
        RuxVector_RuxSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        for (size_t k = 0; k < types.size(); ++k)
        {
            RuxSource source;
            RuxSourceConstruct(&source, types[k], 100 + uint32_t(entries_.size() * 10 + k),
                               RuxAllocatorGetDefault());
            RuxVector_RuxSourcePushBack(&sources, &source);
            RuxSourceDestruct(&source);
        }
        RuxUri uri;
        if (selfOf)
            RuxUriConstructCopy(&uri, selfOf->uri);
        else
            RuxUriConstructCStr(&uri, ("scip:" + name + "@127.0.0.1").c_str(),
                                RuxAllocatorGetDefault());
        EXPECT_NE(nullptr,
                  RuxRemoteParticipantConstruct(&e->participant, name.c_str(), &uri, &sources,
                                                nullptr, selfOf, RuxAllocatorGetDefault()));
        RuxUriDestruct(&uri);
        RuxVector_RuxSourceDestruct(&sources);
        RuxVector_RuxRemoteSource got;
        RuxVector_RuxRemoteSourceConstructDefault(&got, RuxAllocatorGetDefault());
        if (keepListed)
            RuxRemoteParticipantGetRemoteSources(&e->participant, &got);
        else
            RuxRemoteParticipantTakeRemoteSources(&e->participant, &got);
        e->listed = keepListed;
        EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&got), types.size());
        e->sources.resize(RuxVector_RuxRemoteSourceSize(&got));
        for (size_t k = 0; k < e->sources.size(); ++k)
            RuxRemoteSourceConstructCopy(&e->sources[k], RuxVector_RuxRemoteSourceAt(&got, k));
        RuxVector_RuxRemoteSourceDestruct(&got);
        e->data = CreateRuxAppParticipantData(renderer_, &e->participant);
        RuxRemoteParticipantSetUserData(&e->participant, e->data);
        {
            RuxMutexGuard lock(&renderer_->participantDataLock);
            e->data->selectionPosition = position;
        }
        entries_.push_back(e);
        std::vector<RuxRemoteSource*> out;
        for (RuxRemoteSource& source : e->sources) out.push_back(&source);
        return out;
    }
    // The source leaves its participant's own list, as the media client removes it.
    void Unlist(const RuxRemoteSource* source)
    {
        RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
        RuxVector_RuxRemoteSource taken;
        RuxVector_RuxRemoteSourceConstructDefault(&taken, RuxAllocatorGetDefault());
        RuxRemoteParticipantTakeRemoteSources(participant, &taken);
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&taken); ++i)
            if (!RuxRemoteSourceEqual(RuxVector_RuxRemoteSourceAt(&taken, i), source))
                RuxRemoteParticipantAddRemoteSource(participant,
                                                    RuxVector_RuxRemoteSourceAt(&taken, i));
        RuxVector_RuxRemoteSourceDestruct(&taken);
    }
    void Position(const RuxRemoteSource* source, uint32_t position)
    {
        RuxMutexGuard lock(&renderer_->participantDataLock);
        DataOf(source)->selectionPosition = position;
    }
    RuxAppParticipantData* DataOf(const RuxRemoteSource* source)
    {
        for (Entry* e : entries_)
            for (RuxRemoteSource& mine : e->sources)
                if (RuxRemoteSourceEqual(&mine, source))
                    return e->data;
        return nullptr;
    }
    uint32_t PositionOf(const RuxRemoteSource* source)
    {
        RuxMutexGuard lock(&renderer_->participantDataLock);
        return DataOf(source)->selectionPosition;
    }
    // The participant data goes before the renderer, the handles after it.
    void DropData()
    {
        for (Entry* e : entries_)
            if (e->data)
            {
                {
                    RuxMutexGuard lock(&renderer_->participantDataLock);
                    if (e->data->hasVideoSource)
                    {
                        RuxRemoteSourceDestruct(&e->data->videoSource);
                        e->data->hasVideoSource = false;
                    }
                }
                DestroyRuxAppParticipantData(renderer_, &e->participant);
                e->data = nullptr;
            }
    }
    void Clear()
    {
        DropData();
        for (Entry* e : entries_)
        {
            if (e->listed)
            {
                RuxVector_RuxRemoteSource taken;
                RuxVector_RuxRemoteSourceConstructDefault(&taken, RuxAllocatorGetDefault());
                RuxRemoteParticipantTakeRemoteSources(&e->participant, &taken);
                RuxVector_RuxRemoteSourceDestruct(&taken);
            }
            for (RuxRemoteSource& source : e->sources) RuxRemoteSourceDestruct(&source);
            RuxRemoteParticipantDestruct(&e->participant);
            delete e;
        }
        entries_.clear();
    }

private:
    struct Entry
    {
        RuxRemoteParticipant participant;
        std::vector<RuxRemoteSource> sources;
        RuxAppParticipantData* data = nullptr;
        bool listed = false;
    };
    RuxAppRenderer* renderer_;
    std::vector<Entry*> entries_;
};
