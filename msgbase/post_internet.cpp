// The e-mail writer: a netmail to an e-mail address, one mail per part, and
// after the last part the attached files (mail_transport.h).
#include "msgbase/mail_transport.h"
#include "msgbase/msgunit.h"

namespace veldra {

bool PostInternetMessage(PacketRecord& rec, TextFile& work, const std::string& /*kludges*/,
                         const std::string& /*origin*/, const std::string& partText,
                         const std::string& /*continuation*/) {
  bool ok = true;
  {
    const bool tagged = rec.TaggedMail;
    vdSMTPobj mail = tagged ? NewTaggedMail(rec) : NewPlainMail(rec);
    const MailBody body = tagged ? CopyBodyTagged(mail, work, partText) : CopyBodyPlain(mail, work);
    if (body == MailBody::Ready)
      ok = SendMail(mail, tagged);
    else if (body == MailBody::TooLarge)
      ok = false;
  }
  // The files follow the last part (the text of an attach is often empty).
  if (TextEof(work) && rec.Flavours.Has(FlavourType::Attach) && !SendFileParts(rec)) ok = false;
  return ok;
}

}  // namespace veldra
