// TDetailDataLink and TMasterDataLink: the data links through which a detail dataset
// follows its master.
//
// A detail dataset (a table with a master source, a query whose parameters come from a
// master) owns one such link on the master's data source. TDetailDataLink only names the
// detail dataset; TMasterDataLink also keeps the master fields the detail is linked by
// (FieldNames, resolved among the master's fields whenever the link becomes active) and
// turns what the master does into two calls for the detail: OnMasterChange when the master
// moves to another record, changes one of the link fields or opens, and OnMasterDisable when
// the master closes or the link loses its fields. Both are called only while the detail is
// open. While the master is edited the link lets the detail post or cancel first
// (CheckBrowseMode).
//
// Ownership: the link belongs to the detail dataset; it holds pointers to the master's
// fields, which stay valid while the link is active. Files: master_data_link.h/.cpp; the
// link machinery is data_source.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_source.h"

namespace platform {

class TDetailDataLink : public TDataLink {
public:
    // The dataset that follows the link's data source.
    TDataSet* DetailDataSet() const { return GetDetailDataSet(); }

protected:
    virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

class TMasterDataLink;
using TMasterLinkEvent = std::function<void(TMasterDataLink& link)>;

class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : FDetail(detail) {}

    // The master's link fields, ";"-separated. Setting another list resolves it again at
    // once when the link is active, and tells the detail.
    const std::string& FieldNames() const { return FFieldNames; }
    void SetFieldNames(const std::string& names);
    // The master's fields named by FieldNames while the link is active; empty otherwise.
    // Resolving raises "Field 'X' not found", naming the master dataset.
    const std::vector<TField*>& Fields() const { return FFields; }

    TMasterLinkEvent OnMasterChange;
    TMasterLinkEvent OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    TDataSet* GetDetailDataSet() const override { return FDetail; }
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

private:
    bool DetailListens() const;

    TDataSet* FDetail;
    std::string FFieldNames;
    std::vector<TField*> FFields;
};

}  // namespace platform
