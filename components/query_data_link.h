// TQUARNEQueryDataLink: the link through which a detail query follows its master. The
// query's parameters take their values from the master dataset's fields of the same names;
// whenever the master opens, moves to another record or is reloaded, the link closes the
// open query and opens it again, so that it runs with the new values. While the master is
// edited the link lets the query post or cancel first.
//
// Ownership: the link belongs to its query. Files: query_data_link.h/.cpp.
#pragma once

#include "platform/data/master_data_link.h"

namespace quarne {

class TQUARNEQuery;

class TQUARNEQueryDataLink : public platform::TDetailDataLink {
public:
    explicit TQUARNEQueryDataLink(TQUARNEQuery& query) : FQuery(query) {}

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void RecordChanged(platform::TField* field) override;
    platform::TDataSet* GetDetailDataSet() const override;

private:
    // Re-opens the open query while the master is active and not editing a search key.
    void RefreshQuery();

    TQUARNEQuery& FQuery;
};

}  // namespace quarne
