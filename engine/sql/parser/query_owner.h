// TQueryOwner: what the SQL parsers need of the statement whose text they read. The
// statement (engine/sql/query_statement.h) stands above every stage and implements it; the
// parser stage, which may include no later stage, reaches its statement only through this.
//
// Ownership: the owner owns every query handed to AddQuery and the parser it returns; the
// queries keep a plain pointer to their owner, which outlives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarne {

class TDataDirectory;
class TDataQuery;
class TExpressionParser;
class TTableReadHolds;

class TQueryOwner {
public:
    // The parser whose lexer the SQL parsers drive and whose grammar reads every expression.
    virtual TExpressionParser& GetParser() = 0;
    // Takes the query into the owner's list, after every query already there.
    virtual void AddQuery(TDataQuery* query) = 0;
    // The first query of the statement being parsed.
    virtual TDataQuery* GetMasterQuery() const = 0;
    // Every query of the statement, the master first.
    virtual size_t QueryCount() const = 0;
    virtual TDataQuery* QueryAt(size_t index) const = 0;
    // The database the statement runs on: the database of a table named without one.
    virtual TDataDirectory* GetDirectory() const = 0;
    // How many queries are being parsed within one another right now.
    virtual int& QueryNesting() = 0;
    // The statement's handlers, for the cursors and loops of the later stages: the
    // password handler's answer (false without one), the progress handler (nothing without
    // one; it may set abort), and the session's percent step.
    virtual bool CallPasswordHandler() = 0;
    virtual void CallProgressHandler(uint16_t percent, uint8_t& abort) = 0;
    virtual uint16_t GetProgressPercentStep() const = 0;
    // The data-lost handler of a restructure or a unique index build (cause, the field or
    // index it is about): false when none is installed, and the operation then fails
    // without changing anything. The handler may clear continueOn or set stopAsking.
    virtual bool HasDataLostHandler() const = 0;
    virtual bool CallDataLostHandler(uint8_t cause, const std::string& context,
                                     uint8_t& continueOn, uint8_t& stopAsking) = 0;
    // The read holds of the tables the statement is reading, given back around each of the
    // handler calls above.
    virtual TTableReadHolds& ReadHolds() = 0;

protected:
    ~TQueryOwner() = default;
};

}  // namespace quarne
